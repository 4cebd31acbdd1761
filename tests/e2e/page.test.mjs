// The page's root in the real window: the set-up screen on a fresh machine, the consent question
// that only a choice closes, and the About dialog of a connected browser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { execFile } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { click, find, read, screenshot, setup_params, start_app, start_connected_app, start_moto, temp_dir } from "./support.mjs";

const kConsentText =
  "Varnholt runs locally and never transmits your file contents. Optionally, send anonymous crash reports — stack traces and app version, no personal data, no file information — so we can fix bugs faster. You can change this anytime in Settings.";

async function dialog_open(driver) {
  // Asked in the page: a driver-side search can meet an element that is being removed.
  return driver.executeScript("return document.querySelector('[role=\"dialog\"]') !== null");
}

describe("a first start with nothing saved", () => {
  let app;
  before(async () => {
    app = await start_app();
  });
  after(async () => app?.quit());

  test("shows the set-up screen and no toast", async () => {
    await find(app.driver, '[data-screen="setup"]');
    await app.driver.sleep(500);
    assert.equal((await app.driver.findElements(By.css("[data-sonner-toast]"))).length, 0);
  });

  test("asks for consent in a dialog that Escape and outside clicks leave open", async () => {
    const text = await read(app.driver, '[role="dialog"]');
    assert.match(text, /^Help fix bugs\?/);
    assert.ok(text.includes(kConsentText));
    await screenshot(app.driver, "consent-light");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await app.driver.actions().move({ x: 10, y: 10, origin: "viewport" }).click().perform();
    await app.driver.sleep(300);
    assert.ok(await dialog_open(app.driver));
  });

  test("asks again in the dark theme until a choice is stored", async () => {
    await app.set_theme("dark");
    await find(app.driver, '[role="dialog"]');
    assert.equal(await app.driver.executeScript("return document.documentElement.className"), "dark");
    await screenshot(app.driver, "consent-dark");
    // The loading screen is dark from its first frame: the head's classic script, which blocks
    // the body until it has run, puts the saved theme on the root under the served policy.
    const boot = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const first = document.head.querySelector("script");
      document.documentElement.classList.remove("dark");
      const again = document.createElement("script");
      again.src = first.getAttribute("src");
      again.onload = () => done({ classic: !first.type && !first.defer && !first.async, root: document.documentElement.className });
      again.onerror = () => done({ refused: again.src });
      document.head.append(again);`);
    assert.deepEqual(boot, { classic: true, root: "dark" });
    await app.driver.findElement(By.xpath("//button[text()='No thanks']")).click();
    await app.driver.wait(async () => !(await dialog_open(app.driver)), 10000);
    assert.deepEqual(await app.call("get_telemetry"), { ok: "off" });
    await app.reload();
    await find(app.driver, '[data-screen="setup"]');
    await app.driver.sleep(500);
    assert.ok(!(await dialog_open(app.driver)));
  });
});

describe("a connected start", () => {
  let app;
  let moto;
  before(async () => {
    moto = await start_moto();
    // Loaded anew, the page connects by itself with the saved values and the keychain.
    app = await start_connected_app(setup_params(moto, await moto.create_bucket()));
  });
  after(async () => {
    await app?.quit();
    moto?.stop();
  });

  test("the About dialog names the product, the shell's version and the design", async () => {
    await find(app.driver, '[data-screen="browser"]');
    await click(app.driver, 'button[aria-label="About Varnholt"]');
    const { ok: version } = await app.call("plugin:app|version");
    assert.equal(version, "1.1.3");
    const text = await read(app.driver, '[role="dialog"]');
    assert.deepEqual(text.split("\n").filter(Boolean), [
      "V",
      "Varnholt",
      `Version ${version}`,
      "Encrypted file collaboration for teams handling sensitive data. Local-first, zero-trust, powered by your own S3-compatible storage.",
      "Encryption: XChaCha20-Poly1305 + Argon2id",
      "Storage: S3-compatible (BYOB)",
      "Architecture: Local-first, no central server",
      "Close",
    ]);
    await screenshot(app.driver, "about-light");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await app.driver.wait(async () => !(await dialog_open(app.driver)), 10000);
  });

  test("the first-run tour by keyboard: it takes the focus, Enter goes on, Escape ends it for good", async () => {
    const { driver } = app;
    await driver.executeScript("window.localStorage.removeItem('varnholt.tour_completed')");
    await app.reload();
    await find(driver, "[data-tour-card]");
    const focused = () => driver.executeScript("return document.activeElement?.closest('[data-tour-card]') ? document.activeElement.textContent : null");
    await driver.wait(async () => (await focused()) === "Next", 10000, "the tour's Next has no focus");
    const step = () => driver.executeScript("return document.querySelector('[data-tour-card]')?.innerText.match(/(\\d) of 4/)?.[1] ?? null");
    assert.equal(await step(), "1");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await step()) !== "1", 10000, "Enter did not go on");
    assert.equal(await focused(), "Next");
    await screenshot(driver, "tour-by-keyboard");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css("[data-tour-card]"))).length === 0, 10000, "Escape did not end the tour");
    assert.equal(await driver.executeScript("return localStorage.getItem('varnholt.tour_completed')"), "true");
    await app.reload();
    await find(driver, '[data-screen="browser"]');
    await driver.sleep(1000);
    assert.equal((await driver.findElements(By.css("[data-tour-card]"))).length, 0, "the tour came back");
  });
});

/** The screen's pixel at (x, y) as [r, g, b], read from an X window dump of the root window. */
function pixel_of(dump, x, y) {
  const u32 = (at) => dump.readUInt32BE(at);
  const [header, width, bits, line, order, colours] = [u32(0), u32(16), u32(44), u32(48), u32(28), u32(76)];
  if ((bits !== 24 && bits !== 32) || x >= width) return null;
  const at = header + colours * 12 + y * line + x * (bits / 8);
  const bytes = [...dump.subarray(at, at + bits / 8)];
  // Least significant byte first: blue, green, red.
  if (order === 0) return [bytes[2], bytes[1], bytes[0]];
  return bits === 32 ? bytes.slice(1, 4) : bytes;
}

/**
 * Watches the screen while `run` starts the window: each dump's pixel at (x, y), in order, as
 * "none" (the bare screen), "light" or "dark", until `run` has finished and a second more.
 */
async function watch_start(run, x = 40, y = 400) {
  const seen = [];
  let done = false;
  const dump = () =>
    new Promise((resolve) => execFile("xwd", ["-root", "-silent"], { encoding: "buffer", maxBuffer: 64 << 20 }, (error, out) => resolve(error ? null : out)));
  const watching = (async () => {
    while (!done) {
      const out = await dump();
      const p = out && pixel_of(out, x, y);
      if (!p) continue;
      const kind = p.every((c) => c === 0) ? "none" : p.every((c) => c > 200) ? "light" : p.every((c) => c < 90) ? "dark" : `other ${p}`;
      if (seen.at(-1) !== kind) seen.push(kind);
    }
  })();
  try {
    return { result: await run(), seen: () => seen };
  } finally {
    await new Promise((r) => setTimeout(r, 1000));
    done = true;
    await watching;
  }
}

describe("the saved theme from the window's first frame", () => {
  test("a window whose page was last dark paints no light frame while the page loads", async (t) => {
    if (!process.env.DISPLAY) return t.skip("no display to watch");
    const home = temp_dir();
    const first = await start_app({ home });
    await first.set_theme("dark");
    const kept = join(home, ".config", "varnholt", ".window-theme");
    await first.driver.wait(async () => existsSync(kept) && readFileSync(kept, "utf8") === "dark\n", 10000, "the shell kept no theme");
    await first.quit();

    // The same start without what the shell kept: the web view's own light ground shows first.
    // (So the watch can see a light frame when there is one.)
    rmSync(kept);
    const bare = await watch_start(() => start_app({ home }));
    await bare.result.quit();
    assert.ok(bare.seen().includes("light"), `no light frame seen without the kept theme: ${bare.seen()}`);

    const kept_start = await watch_start(() => start_app({ home }));
    // The page tells the shell its theme again as it loads: kept for the next start.
    assert.equal(readFileSync(kept, "utf8"), "dark\n");
    await screenshot(kept_start.result.driver, "first-frame-dark");
    await kept_start.result.quit();
    const seen = kept_start.seen().filter((k) => k !== "none");
    assert.deepEqual(seen, ["dark"], `frames while starting: ${kept_start.seen()}`);
  });
});

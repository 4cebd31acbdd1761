// The file list in the real window against moto, with Bob as a second member through the headless
// host: Enter on a control while a row has the keyboard focus is the control's alone; a check-in
// refused because Bob broke the lock is read whole at 800 x 600 and the row turns at once; a long
// name gives way before the holder in the badge; and a bucket emptied under the window shows the
// core's key-data text in place of the connection banner.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { click_button, find, read, screenshot, setup_params, start_connected_app, start_headless, start_moto, temp_dir } from "./support.mjs";

const kWait = 30000;
const row = (id) => `[data-file-row="${id}"]`;

/** How many listings have reached the page so far. */
const listings = (driver) => driver.executeScript("return performance.getEntriesByName('varnholt:listing').length");

/**
 * Whether the row offers "Edit", enabled: a check-out the page started would have taken the row
 * into its busy set (button disabled, spinning) in the same key press, and then the user's lock.
 */
const offers_edit = (driver, id) =>
  driver.executeScript(
    "return [...document.querySelectorAll(arguments[0] + ' button')].some((b) => b.textContent === 'Edit' && !b.disabled)",
    row(id),
  );

async function size_window(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(async () => (await driver.executeScript("return innerWidth <= arguments[0] && innerHeight <= arguments[1]", width, height)) === true, kWait);
}

describe("rows, keys and refusals in the window", () => {
  let moto, bucket, app, bob;
  const ids = {};
  const long_name = `${"quarterly-report-".repeat(11)}final.pdf`.slice(-200);

  before(async () => {
    moto = await start_moto();
    bucket = await moto.create_bucket();
    const params = (fields) => setup_params(moto, bucket, fields);
    bob = start_headless();
    app = await start_connected_app(params(), {
      prepare: async () => {
        await bob.request("setup_bucket", { params: params({ display_name: "Bob" }) });
        const dir = temp_dir();
        for (const name of ["alpha.txt", "beta.txt", long_name]) {
          writeFileSync(join(dir, name), `content of ${name}`);
          ids[name] = await bob.request("upload_file", { filePath: join(dir, name) });
        }
        await bob.request("checkout_file", { fileId: ids[long_name] });
      },
    });
    await find(app.driver, row(ids["alpha.txt"]));
  });

  after(async () => {
    await app?.quit();
    await bob?.close();
    moto?.stop();
  });

  test("Enter on Refresh and on another row's Actions with a row focused: the control acts, the row does not", async () => {
    const { driver } = app;
    const focused = ids["alpha.txt"];
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await find(driver, "[data-focused]");
    const before_refresh = await listings(driver);
    await driver.executeScript("[...document.querySelectorAll('header button')].find((b) => b.textContent === 'Refresh').focus()");
    await driver.actions().sendKeys(Key.ENTER).perform();
    assert.equal(await offers_edit(driver, focused), true, "Enter on Refresh checked the focused row out");
    await driver.wait(async () => (await listings(driver)) > before_refresh, kWait, "Enter on Refresh did not refresh");

    await driver.executeScript(`document.querySelector('${row(ids["beta.txt"])} button[aria-label="Actions"]').focus()`);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(
      async () => (await driver.executeScript("return document.activeElement?.getAttribute('role')")) === "menuitem",
      kWait,
      "the menu did not open with its first entry focused",
    );
    assert.equal(await driver.executeScript("return document.activeElement.textContent"), "Edit (keep locked)");
    assert.equal(await offers_edit(driver, focused), true, "Enter on Actions checked the focused row out");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[role="menu"]'))).length === 0, kWait);
    const listed = await bob.request("list_files");
    assert.deepEqual(listed.filter((f) => f.status !== "Available").map((f) => f.name), [long_name]);
  });

  test("a check-in refused after Bob broke the lock reads whole at 800 x 600, and the row turns at once", async () => {
    const { driver } = app;
    await size_window(driver, 800, 600);
    const id = ids["alpha.txt"];
    await click_button(driver, "Edit", row(id));
    await read(driver, row(id), { property: "textContent", passes: (text) => text.includes("You are editing") });
    await bob.request("force_unlock_file", { fileId: id, reason: "taking over" });
    await bob.request("checkout_file", { fileId: id });
    const before_checkin = await listings(driver);
    await click_button(driver, "Save & Release", row(id));

    let title;
    await driver.wait(
      async () =>
        (title = await driver.executeScript(
          "return [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map((t) => t.textContent).find((t) => t.startsWith('Your lock'))",
        )),
      kWait,
      "no refusal toast",
    );
    assert.match(title, /^Your lock was broken by Bob; Bob has had the file checked out since .+\. Your changes were not checked in and are still in your working copy\.$/);
    assert.doesNotMatch(title, /\d{2}:\d{2}:\d{2}|T\d{2}:/, "the time is the page's own form, local and to the minute");
    // Read once the toast has slid in: while it enters it stands partly below the window.
    let shown;
    await driver
      .wait(async () => {
        shown = await driver.executeScript(`
          const t = [...document.querySelectorAll("[data-sonner-toast] [data-title]")].find((e) => e.textContent.startsWith("Your lock"));
          const r = t.getBoundingClientRect();
          const cut = [t, ...t.querySelectorAll("*")].some((e) => e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1);
          return { cut, inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth };`);
        return shown.inside;
      }, 3000)
      .catch(() => {});
    assert.deepEqual(shown, { cut: false, inside: true });
    // Turned by the refresh the refusal starts, not the one a minute later.
    await read(driver, row(id), { property: "textContent", passes: (t) => t.includes("Being edited by Bob") && !t.includes("Save & Release") });
    assert.ok((await listings(driver)) > before_checkin);
    await screenshot(driver, "checkin-refused-800");
  });

  for (const width of [800, 1280]) {
    test(`a 200-character name locked by Bob at ${width} px wide: the name gives way, the holder shows`, async () => {
      const { driver } = app;
      await size_window(driver, width, width === 800 ? 600 : 800);
      const badge = await driver.executeScript(`
        const row = document.querySelector('${row(ids[long_name])}');
        const name = row.querySelector("bdi[title]");
        const holder = [...row.querySelectorAll("bdi")].find((b) => b.textContent === "Bob");
        return {
          badge: holder.closest("span.inline-flex").textContent,
          holder_whole: holder.clientWidth > 0 && holder.scrollWidth <= holder.clientWidth,
          name_cut: name.scrollWidth > name.clientWidth,
        };`);
      assert.deepEqual(badge, { badge: "BBeing edited by Bob", holder_whole: true, name_cut: true });
      await screenshot(driver, `long-name-held-${width}`);
    });
  }

  test("a bucket emptied under the window: the key-data text and its way out replace the banner, no rows stay", async () => {
    const { driver } = app;
    await moto.empty_bucket(bucket);
    await click_button(driver, "Refresh");
    const alert = await read(driver, "[role=alert]", { passes: (t) => t.includes("key data") });
    assert.equal(
      alert.trim(),
      "This workspace's key data is gone from the bucket; nothing was written. A member who is still connected puts it back with their next change; only if the bucket was emptied on purpose, reconnect to start a new workspace there.\nReconnect",
    );
    assert.equal((await driver.findElements(By.css("[data-file-row]"))).length, 0);
    await screenshot(driver, "key-data-gone");
    await click_button(driver, "Reconnect", "[role=alert]");
    await find(driver, '[data-screen="setup"]');
  });
});

// The set-up screen in the real window with the real core on moto: a new user walks the three
// steps into the browser (with the mistakes a new user makes on the way), and a teammate joins
// from an invite; a range server of the test's own stands in for the breach service.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { By, Key, until } from "selenium-webdriver";
import {
  answer_dialogs,
  answered_dialogs,
  find,
  free_port,
  read,
  screenshot,
  serious_violations,
  settle,
  setup_params,
  start_app,
  start_headless,
  start_moto,
  temp_dir,
} from "./support.mjs";

const kBucketAdvice = "Bucket not found. Double-check the bucket name and that you've created it on your provider.";
const k403 = "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.";
const kWrongPassphrase = "Wrong passphrase — unable to decrypt workspace data.";
const kSchemeAdvice = "The endpoint URL must start with https:// (or http:// for a server on this machine).";
const kNotS3Advice = "The endpoint answered, but not as S3-compatible storage. Check the URL.";
const kNobodyAdvice = "Nothing answered at this endpoint. Check the URL and that the server is running.";
const kSpacedEndpoint = "The endpoint URL has spaces before or after it. Remove them and try again.";
const kBreachedPassphrase = "Summer-Holiday-2019";
const kBreachCount = 12345;

const sha1 = (text) => createHash("sha1").update(text, "utf8").digest("hex").toUpperCase();

/** A range service listing kBreachedPassphrase among padding lines; it records each request. */
async function start_range_server() {
  const requests = [];
  const listed = sha1(kBreachedPassphrase);
  const server = createServer((request, response) => {
    requests.push({ method: request.method, url: request.url, headers: request.headers });
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Add-Padding",
      "Access-Control-Allow-Methods": "GET",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    const prefix = /^\/range\/([0-9A-F]{5})$/.exec(request.url ?? "")?.[1];
    if (!prefix) {
      response.writeHead(404, cors).end();
      return;
    }
    const lines = ["00000000000000000000000000000000000:0", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:2"];
    if (prefix === listed.slice(0, 5)) lines.splice(1, 0, `${listed.slice(5)}:${kBreachCount}`);
    response.writeHead(200, { ...cors, "Content-Type": "text/plain" }).end(lines.join("\r\n"));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => server.close(),
  };
}

/** The app on a fresh home with the consent already answered, showing the set-up screen. */
async function start_setup(range, theme = "light") {
  const app = await start_app({
    args: [`--breach-range-service=${range.origin}`],
  });
  assert.deepEqual(await app.call("set_telemetry", { value: "off" }), { ok: null });
  await app.set_theme(theme);
  await find(app.driver, '[data-screen="setup"]');
  return app;
}

const by_label = (driver, label) =>
  driver.findElement(By.xpath(`//label[normalize-space()=${JSON.stringify(label)}]`)).then(async (l) =>
    driver.findElement(By.id(await l.getAttribute("for"))),
  );

async function type_into(driver, label, text) {
  const input = await by_label(driver, label);
  // Select what is there, so the typed text replaces it as the user's own typing would.
  await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await input.sendKeys(text);
}

async function value_of(driver, label) {
  return (await by_label(driver, label)).getAttribute("value");
}

async function press(driver, name) {
  await settle(
    driver,
    async () => {
      const [b] = await driver.findElements(By.xpath(`//button[normalize-space()=${JSON.stringify(name)}]`));
      if (!b || !(await b.isEnabled())) return false;
      await b.click();
      return true;
    },
    `no button ${name}`,
    30000,
  );
}

/** The error box's text once it shows. */
async function error_box(driver) {
  return read(driver, '[data-screen="setup"] [role="alert"]');
}

async function title(driver) {
  // Read in one script: each step draws a card of its own, so a found heading can be replaced
  // before it is read.
  return driver.executeScript("return document.querySelector('[data-screen=\"setup\"] h2')?.textContent ?? ''");
}

async function wait_for_title(driver, text) {
  await driver.wait(async () => (await title(driver)) === text, 30000, `step "${text}"`);
}

async function fill_storage(driver, { endpoint, bucket, access_key, secret_key, region = "us-east-1" }) {
  await type_into(driver, "Endpoint URL", endpoint);
  await type_into(driver, "Bucket name", bucket);
  await type_into(driver, "Region", region);
  await type_into(driver, "Access key", access_key);
  await type_into(driver, "Secret key", secret_key);
}

/** Screenshot (scrolled to the top, or to the bottom with `end`) and axe of the step shown. */
async function check_step(app, name, { end = false } = {}) {
  await app.driver.executeScript("window.scrollTo(0, arguments[0] ? document.body.scrollHeight : 0)", end);
  await screenshot(app.driver, name);
  assert.deepEqual(await serious_violations(app.driver), [], `axe on ${name}`);
}

describe("a new user on an empty set-up screen", () => {
  let app, moto, signed, range;
  before(async () => {
    [moto, signed, range] = await Promise.all([start_moto(), start_moto({ auth: true }), start_range_server()]);
    app = await start_setup(range);
  });
  after(async () => {
    await app?.quit();
    moto?.stop();
    signed?.stop();
    range?.stop();
  });

  test("gets the bucket advice for a bucket that does not exist", async () => {
    await check_step(app, "setup-storage-light");
    await fill_storage(app.driver, { endpoint: moto.endpoint, bucket: "no-such-bucket", access_key: "testing", secret_key: "testing" });
    await press(app.driver, "Test Connection");
    assert.equal(await error_box(app.driver), kBucketAdvice);
    // A typed key reads as typed, as firmly as the other fields' text, never like a placeholder.
    const looks = await app.driver.executeScript(`
      const field = (label) => [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control;
      const style = (label) => { const s = getComputedStyle(field(label)); return { color: s.color, weight: Number(s.fontWeight) }; };
      return { key: style("Access key"), secret: style("Secret key"), bucket: style("Bucket name") };`);
    assert.equal(looks.key.color, looks.bucket.color, JSON.stringify(looks));
    assert.equal(looks.secret.color, looks.bucket.color, JSON.stringify(looks));
    assert.ok(looks.key.weight > looks.bucket.weight && looks.secret.weight > looks.bucket.weight, JSON.stringify(looks));
    await screenshot(app.driver, "setup-typed-keys");
    // The focus is back on the button, not dropped to the page while it was disabled.
    await app.driver.wait(async () => (await app.driver.executeScript("return document.activeElement?.textContent")) === "Test Connection", 10000, "Test Connection has no focus");
  });

  test("gets the core's own text for a refused key", async () => {
    const bucket = await signed.create_bucket();
    await fill_storage(app.driver, {
      endpoint: signed.endpoint,
      bucket,
      access_key: signed.access_key,
      secret_key: `${signed.secret_key.slice(0, -1)}x`,
    });
    await press(app.driver, "Test Connection");
    assert.equal(await error_box(app.driver), k403);
  });

  test("gets advice it can act on for endpoints mistyped, pasted with a space, a web page or nothing", async () => {
    const bucket = await moto.create_bucket();
    const page = createServer((_, response) =>
      response.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>Welcome</title><p>Hello</p>"),
    );
    await new Promise((resolve) => page.listen(0, "127.0.0.1", resolve));
    const nobody = `http://127.0.0.1:${await free_port()}`;
    const host = moto.endpoint.replace("http://", "");
    try {
      for (const [endpoint, shown] of [
        [host, kSchemeAdvice],
        [`htp://${host}`, kSchemeAdvice],
        [`${moto.endpoint} `, kSpacedEndpoint],
        [`http://127.0.0.1:${page.address().port}`, kNotS3Advice],
        [nobody, kNobodyAdvice],
      ]) {
        await fill_storage(app.driver, { endpoint, bucket, access_key: "testing", secret_key: "testing" });
        await press(app.driver, "Test Connection");
        assert.equal(await error_box(app.driver), shown, endpoint);
      }
    } finally {
      page.close();
    }
  });

  test("proves a real bucket, sees the breach notice and connects into the browser", async () => {
    const bucket = await moto.create_bucket();
    await fill_storage(app.driver, { endpoint: moto.endpoint, bucket, access_key: "testing", secret_key: "testing" });
    await press(app.driver, "Test Connection");
    await app.driver.wait(until.elementLocated(By.xpath("//*[normalize-space()='Connected successfully']")), 30000);
    assert.deepEqual(await app.driver.findElements(By.css('[data-screen="setup"] [role="alert"]')), []);
    await check_step(app, "setup-storage-tested-light", { end: true });
    await press(app.driver, "Continue");
    await wait_for_title(app.driver, "Set up encryption");

    // Typed word by word with pauses longer than any typing rest: nothing leaves the machine
    // while the passphrase is being typed.
    const asked = () => range.requests.filter((r) => r.method === "GET");
    await type_into(app.driver, "Encryption passphrase", "");
    const words = kBreachedPassphrase.split("-");
    for (const [i, word] of words.entries()) {
      await (await by_label(app.driver, "Encryption passphrase")).sendKeys(i < words.length - 1 ? `${word}-` : word);
      await app.driver.sleep(900);
    }
    assert.deepEqual(asked(), []);
    // Leaving the field, a look at it in clear, a click elsewhere, Back and Continue into the
    // step again: nothing is asked.
    await (await by_label(app.driver, "Encryption passphrase")).sendKeys(Key.TAB);
    await app.driver.findElement(By.css('button[aria-label="Show passphrase"]')).click();
    await app.driver.findElement(By.css('[data-screen="setup"] h2')).click();
    await press(app.driver, "Back");
    await wait_for_title(app.driver, "Connect your storage");
    await press(app.driver, "Continue");
    await wait_for_title(app.driver, "Set up encryption");
    await app.driver.sleep(1000);
    assert.deepEqual(asked(), []);
    // Continue asks once, for the passphrase it would go on with, and holds the step for the notice.
    await press(app.driver, "Continue");
    assert.equal(
      await error_box(app.driver),
      "Found in known data breaches (12,345 times). Pick a different passphrase — this one isn’t secret anymore.",
    );
    assert.equal(await title(app.driver), "Set up encryption");
    await check_step(app, "setup-security-light");
    // In an 800 x 600 window "Continue", scrolled to, is whole and nothing lies over it.
    await app.driver.manage().window().setRect({ width: 800, height: 600 });
    await app.driver.wait(async () => (await app.driver.executeScript("return innerHeight <= 600")) === true, 30000);
    const whole = await app.driver.executeScript(`
      const b = [...document.querySelectorAll('[data-screen="setup"] button')].find((x) => x.textContent.trim() === "Continue");
      b.scrollIntoView({ block: "center" });
      const r = b.getBoundingClientRect();
      // Clear of the rounded corners, which take no clicks.
      const edges = [[r.left + 8, r.top + 1], [r.right - 8, r.top + 1], [r.left + 8, r.bottom - 1], [r.right - 8, r.bottom - 1]];
      return r.top >= 0 && r.bottom <= innerHeight && edges.every(([x, y]) => b.contains(document.elementFromPoint(x, y)));`);
    await screenshot(app.driver, "setup-security-800x600");
    assert.equal(whole, true);
    await app.driver.manage().window().setRect({ width: 1280, height: 900 });
    // The range server saw the prefix and the padding header, nothing more of the passphrase.
    assert.deepEqual(asked().map((r) => r.url), [`/range/${sha1(kBreachedPassphrase).slice(0, 5)}`]);
    assert.equal(asked()[0].headers["add-padding"], "true");
    assert.equal(asked()[0].headers.cookie, undefined);
    assert.equal(asked()[0].headers.authorization, undefined);
    const seen = JSON.stringify(range.requests);
    assert.ok(!seen.includes(kBreachedPassphrase) && !seen.includes(sha1(kBreachedPassphrase).slice(5)), seen);
    // Into the field and out again, unchanged: no second request.
    await (await by_label(app.driver, "Encryption passphrase")).click();
    await app.driver.findElement(By.css('[data-screen="setup"] h2')).click();
    await app.driver.sleep(1000);
    assert.equal(asked().length, 1);

    // Another passphrase: the notice goes at once and does not come back; "Continue" asks about
    // the new one (a clean answer) and goes on.
    await type_into(app.driver, "Encryption passphrase", "Quiet-Lantern-Orbit-7");
    assert.deepEqual(await app.driver.findElements(By.css('[data-screen="setup"] [role="alert"]')), []);
    await press(app.driver, "Continue");
    await wait_for_title(app.driver, "Almost there");
    assert.deepEqual(asked().map((r) => r.url), [kBreachedPassphrase, "Quiet-Lantern-Orbit-7"].map((p) => `/range/${sha1(p).slice(0, 5)}`));

    const workspace = temp_dir("varnholt-workspace-");
    await type_into(app.driver, "Your name", "Alice");
    await answer_dialogs(app, [{ kind: "open", reply: workspace }]);
    await press(app.driver, "Browse");
    await app.driver.wait(async () => (await value_of(app.driver, "Workspace folder")) === workspace, 10000);
    assert.deepEqual(await answered_dialogs(app), [
      { kind: "open", args: { options: { directory: true, multiple: false, title: "Choose workspace folder" } } },
    ]);
    await check_step(app, "setup-profile-light");
    await press(app.driver, "Connect");
    await find(app.driver, '[data-screen="browser"]');
    const { ok: saved } = await app.call("get_current_config");
    assert.deepEqual(
      [saved.bucket, saved.display_name, saved.default_lock_type, saved.default_ttl_hours, saved.workspace_dir],
      [bucket, "Alice", "timed", 2, workspace],
    );
  });
});

describe("a teammate joining from an invite, in the dark theme", () => {
  let app, moto, range, peer, bucket;
  const passphrase = "Teal-Harbour-Night-84";
  before(async () => {
    [moto, range] = await Promise.all([start_moto(), start_range_server()]);
    bucket = await moto.create_bucket();
    peer = start_headless();
    await peer.request("setup_bucket", { params: setup_params(moto, bucket, { display_name: "Bob", passphrase }) });
    app = await start_setup(range, "dark");
  });
  after(async () => {
    await app?.quit();
    await peer?.close();
    moto?.stop();
    range?.stop();
  });

  test("an invite fills the storage values, a wrong passphrase is caught and fixed", async () => {
    const code = await peer.request("export_invite");
    await type_into(app.driver, "Have an invite code?", `  ${code}\n`);
    await press(app.driver, "Apply");
    await app.driver.wait(async () => (await value_of(app.driver, "Bucket name")) === bucket, 10000);
    const values = [];
    for (const label of ["Endpoint URL", "Bucket name", "Region", "Access key", "Secret key", "Have an invite code?"]) {
      values.push(await value_of(app.driver, label));
    }
    assert.deepEqual(values, [moto.endpoint, bucket, "us-east-1", "testing", "testing", ""]);
    await check_step(app, "setup-storage-dark");
    await press(app.driver, "Test Connection");
    await press(app.driver, "Continue");
    await wait_for_title(app.driver, "Set up encryption");

    await type_into(app.driver, "Encryption passphrase", `${passphrase}-typo`);
    await check_step(app, "setup-security-dark");
    await press(app.driver, "Continue");
    await wait_for_title(app.driver, "Almost there");
    await type_into(app.driver, "Your name", "Carol");
    await check_step(app, "setup-profile-dark");
    await press(app.driver, "Connect");
    assert.equal(await error_box(app.driver), kWrongPassphrase);
    assert.equal(await title(app.driver), "Almost there");
    await screenshot(app.driver, "setup-wrong-passphrase-dark");

    await press(app.driver, "Back");
    await type_into(app.driver, "Encryption passphrase", passphrase);
    await press(app.driver, "Continue");
    await wait_for_title(app.driver, "Almost there");
    assert.equal(await value_of(app.driver, "Your name"), "Carol");
    await press(app.driver, "Connect");
    await find(app.driver, '[data-screen="browser"]');
  });
});

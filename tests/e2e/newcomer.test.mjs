// What a newcomer meets in the real window against moto, with a teammate ("Bea", the headless
// host) on the same bucket: upload times that move on while nothing new is listed (the refresh
// shortened through the automation mode only), the keyboard on a row's menu, an 800 x 600 window,
// a modified working copy that is not thrown away without a question, and the tray after
// Disconnect.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  answer_dialogs,
  answered_dialogs,
  click,
  click_button,
  click_labelled,
  find,
  screenshot,
  setup_params,
  start_connected_app,
  start_fake_file_manager,
  start_headless,
  start_moto,
  temp_dir,
} from "./support.mjs";

const kWait = 30000;
const row = (id) => `[data-file-row="${id}"]`;

/** The row's upload time as drawn. */
function upload_time(driver, id) {
  return driver.executeScript(`return document.querySelector('${row(id)} span[title]')?.textContent ?? null`);
}

async function tray_checkins(app) {
  const { ok: menu } = await app.call("plugin:automation|tray_menu");
  return menu.filter((m) => m.id?.startsWith("checkin:")).map((m) => m.label);
}

describe("a newcomer's window", () => {
  let moto, bucket, app, bea, file_manager;
  const ids = {};
  const source = temp_dir("varnholt-e2e-newcomer-");

  before(async () => {
    moto = await start_moto();
    bucket = await moto.create_bucket();
    file_manager = await start_fake_file_manager();
    bea = start_headless();
    await bea.request("setup_bucket", { params: setup_params(moto, bucket, { display_name: "Bea" }) });
    for (let i = 0; i < 14; i++) {
      const name = `minutes-${String(i).padStart(2, "0")}.txt`;
      writeFileSync(join(source, name), `minutes ${i}\n`);
      ids[name] = await bea.request("upload_file", { filePath: join(source, name) });
    }
    await bea.request("checkout_file", { fileId: ids["minutes-01.txt"], lockType: "timed" });
    app = await start_connected_app(setup_params(moto, bucket), { args: ["--automation-intervals=refresh:2000"] });
    await find(app.driver, row(ids["minutes-13.txt"]));
  });

  after(async () => {
    await app?.quit();
    await bea?.close();
    file_manager?.stop();
    moto?.stop();
  });

  test("a row's upload time moves on across a minute while the listing stays the same", async () => {
    const { driver } = app;
    writeFileSync(join(source, "fresh.txt"), "just now\n");
    const id = await bea.request("upload_file", { filePath: join(source, "fresh.txt") });
    await find(driver, row(id));
    // Marked in the page: a row drawn anew (remounted) would lose the mark.
    await driver.executeScript(`document.querySelector('${row(id)}').dataset.seen = "1"`);
    const first = await upload_time(driver, id);
    assert.match(first, /second|now/);
    await driver.wait(async () => (await upload_time(driver, id)) === "1 minute ago", 90000, "the time stood still");
    assert.equal(await driver.executeScript(`return document.querySelector('${row(id)}').dataset.seen`), "1");
  });

  test("the first Enter, Space or ArrowDown on a row's Actions focuses the menu's first entry", async () => {
    const { driver } = app;
    for (const [name, key] of [
      ["minutes-02.txt", Key.ENTER],
      ["minutes-03.txt", Key.SPACE],
      ["minutes-04.txt", Key.ARROW_DOWN],
    ]) {
      const more = await find(driver, `${row(ids[name])} button[aria-label="Actions"]`);
      await driver.executeScript("arguments[0].focus()", more);
      await driver.actions().sendKeys(key).perform();
      await driver.wait(
        async () => (await driver.executeScript("return document.activeElement?.getAttribute('role')")) === "menuitem",
        kWait,
        `${name}: the focus is not on an entry`,
      );
      assert.equal(await driver.executeScript("return document.activeElement.textContent"), "Edit (keep locked)");
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.wait(async () => (await driver.findElements(By.css('[role="menu"]'))).length === 0, kWait);
    }
  });

  test("at 800 x 600 the last row is fully visible, and the badge has one space before the holder", async () => {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 800, height: 600 });
    await driver.wait(async () => (await driver.executeScript("return innerWidth <= 800 && innerHeight <= 600")) === true, kWait);
    await driver.executeScript("const l = document.querySelector('[data-file-list]'); l.scrollTop = l.scrollHeight");
    await driver.sleep(300);
    const last = await driver.executeScript(`
      const list = document.querySelector("[data-file-list]");
      const rows = [...list.querySelectorAll("[data-file-row]")];
      const lastRow = rows.reduce((a, b) => (a.getBoundingClientRect().bottom > b.getBoundingClientRect().bottom ? a : b));
      const r = lastRow.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + 8, r.bottom - 2);
      return { name: lastRow.querySelector("[title]").textContent, inside: r.top >= 0 && r.bottom <= innerHeight, hit: lastRow.contains(hit) };`);
    assert.deepEqual(last, { name: "minutes-13.txt", inside: true, hit: true });
    await screenshot(driver, "newcomer-800x600-list-end");

    const gap = await driver.executeScript(`
      const name = [...document.querySelectorAll('${row(ids["minutes-01.txt"])} bdi')].find((b) => b.textContent === "Bea");
      const words = name.previousElementSibling;
      const range = document.createRange();
      range.selectNodeContents(words);
      return [words.textContent, Math.round(name.getBoundingClientRect().left - range.getBoundingClientRect().right) + 0];`);
    assert.deepEqual(gap, ["Being edited by ", 0]);
    await driver.manage().window().setRect({ width: 1280, height: 900 });
  });

  test("Discard & Release of a modified copy asks first; Cancel keeps the copy, Discard changes discards it", async () => {
    const { driver } = app;
    const id = ids["minutes-05.txt"];
    await click_button(driver, "Edit", row(id));
    const copy = join(app.home, ".varnholt", "minutes-05.txt");
    await driver.wait(() => existsSync(copy), kWait, "no working copy");
    writeFileSync(copy, "my edits\n");
    await driver.wait(
      async () => (await driver.findElement(By.css(row(id))).getText()).includes("Modified"),
      kWait,
      "never marked Modified",
    );
    assert.deepEqual(await tray_checkins(app), ["Check in: \u2068minutes-05.txt\u2069"]);

    await answer_dialogs(app, [{ kind: "confirm", reply: false }]);
    await click(driver, `${row(id)} button[aria-label="Actions"]`);
    await click_labelled(driver, '[role="menuitem"]', "Discard & Release");
    await driver.wait(async () => (await answered_dialogs(app)).some((d) => d.kind === "confirm"), kWait, "nothing asked");
    const [asked] = (await answered_dialogs(app)).filter((d) => d.kind === "confirm");
    assert.deepEqual(asked.args, {
      message: "Discard your changes to \u2068minutes-05.txt\u2069? This cannot be undone.",
      options: { title: "Varnholt", kind: "warning", okLabel: "Discard changes", destructive: true },
    });
    await driver.sleep(2500);
    assert.equal(readFileSync(copy, "utf8"), "my edits\n");
    assert.match(await driver.findElement(By.css(row(id))).getText(), /You are editing/);

    await answer_dialogs(app, [{ kind: "confirm", reply: true }]);
    await click(driver, `${row(id)} button[aria-label="Actions"]`);
    await click_labelled(driver, '[role="menuitem"]', "Discard & Release");
    await driver.wait(() => !existsSync(copy), kWait, "the copy stayed");
    await driver.wait(async () => (await driver.findElement(By.css(row(id))).getText()).includes("Available"), kWait);
  });

  test("after Disconnect the tray offers no check-in of the closed workspace", async () => {
    const { driver } = app;
    const id = ids["minutes-06.txt"];
    await click_button(driver, "Edit", row(id));
    await driver.wait(async () => (await tray_checkins(app)).length === 1, kWait, "no check-in in the tray");
    await answer_dialogs(app, [{ kind: "confirm", reply: true }]);
    await click_button(driver, "Disconnect");
    await find(driver, '[data-screen="setup"]');
    await driver.wait(async () => (await tray_checkins(app)).length === 0, kWait, "the tray still offers a check-in");
  });
});

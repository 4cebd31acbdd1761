// The file browser in the real window against moto, with a teammate (the headless host, "Bea")
// on the same bucket: the listing and its lock badges, new locks after "Refresh" and after the
// timer (shortened through the automation mode only), "Who's Editing", the keyboard, the window
// hidden in the tray, accessibility with dialogs open, and a workspace of 10,000 files.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  click,
  find,
  screenshot,
  seed_workspace,
  serious_violations,
  setup_params,
  start_app,
  start_connected_app,
  start_headless,
  start_moto,
  temp_dir,
} from "./support.mjs";

const kNames = [
  "Budget 2024.xlsx",
  "Site plan.pdf",
  "Minutes.docx",
  "Logo.png",
  "Survey.csv",
  "Contract.pdf",
  "Photos.zip",
  "Notes.md",
  "Schedule.xlsx",
  "Readme.txt",
];

/** The text of each row in the document, by file name. */
function rows(driver) {
  return driver.executeScript(`
    const out = {};
    for (const row of document.querySelectorAll("[data-file-row]")) out[row.querySelector("[title]").textContent] = row.textContent;
    return out;`);
}

async function row_says(driver, name, text, timeout = 15000) {
  await driver.wait(async () => ((await rows(driver))[name] ?? "").includes(text), timeout, `${name}: ${text}`);
}

async function dialog_open(driver) {
  return (await driver.findElements(By.css('[role="dialog"]'))).length > 0;
}

async function press(driver, ...keys) {
  await driver.actions().sendKeys(...keys).perform();
}

async function ctrl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

describe("a teammate's workspace of ten files", () => {
  let moto;
  let peer;
  let params;
  let app;
  const ids = {};
  before(async () => {
    moto = await start_moto();
    const bucket = await moto.create_bucket();
    peer = start_headless();
    await peer.request("setup_bucket", { params: setup_params(moto, bucket, { display_name: "Bea" }) });
    const dir = temp_dir("varnholt-e2e-files-");
    const paths = kNames.map((name, i) => {
      const path = join(dir, name);
      writeFileSync(path, `${name}: ${"x".repeat(100 * (i + 1))}\n`);
      return path;
    });
    await peer.request("upload_files_batch", { filePaths: paths });
    for (const f of await peer.request("list_files")) ids[f.name] = f.file_id;
    await peer.request("checkout_file", { fileId: ids["Site plan.pdf"], lockType: "timed" });
    params = setup_params(moto, bucket);
    app = await start_connected_app(params);
  });
  after(async () => {
    await app?.quit();
    await peer?.close();
    moto?.stop();
  });

  test("lists the files with the teammate's lock badge", async () => {
    await app.driver.wait(async () => Object.keys(await rows(app.driver)).length === 10, 15000);
    const shown = await rows(app.driver);
    assert.deepEqual(Object.keys(shown).sort(), [...kNames].sort());
    assert.match(shown["Site plan.pdf"], /Being edited by Bea/);
    assert.match(shown["Readme.txt"], /Available/);
    await screenshot(app.driver, "browser-10-light");
  });

  test("a lock the teammate takes shows after Refresh, and Who's Editing lists it", async () => {
    await peer.request("checkout_file", { fileId: ids["Budget 2024.xlsx"], lockType: "timed" });
    await click(app.driver, By.xpath("//button[text()='Refresh']"));
    await row_says(app.driver, "Budget 2024.xlsx", "Being edited by Bea", 5000);
    await click(app.driver, By.xpath("//button[@role='tab'][starts-with(., \"Who's Editing\")]"));
    // In listing order, which is the core's: sorted here.
    const editors = (
      await app.driver.executeScript("return [...document.querySelectorAll('[data-editor-row]')].map((r) => r.textContent)")
    ).sort();
    assert.equal(editors.length, 2);
    for (const [i, name] of ["Budget 2024.xlsx", "Site plan.pdf"].entries()) {
      assert.ok(editors[i].startsWith(`B${name}Bea · Editing`), editors[i]);
      assert.ok(editors[i].endsWith("Break lock"), editors[i]);
    }
    await screenshot(app.driver, "browser-whos-editing-light");
    await click(app.driver, By.xpath("//button[@role='tab'][starts-with(., 'Files')]"));
  });

  test("the arrows move the focus and Enter checks an available file out; Ctrl+R refreshes without reloading", async () => {
    const { driver } = app;
    await click(driver, "h1");
    // Sorted by name: Budget (held), Contract, Logo, ...
    await press(driver, Key.ARROW_DOWN, Key.ARROW_DOWN);
    const focused = () => driver.executeScript("return document.querySelector('[data-focused] [title]')?.textContent ?? null");
    assert.equal(await focused(), "Contract.pdf");
    await press(driver, Key.END);
    assert.equal(await focused(), "Survey.csv");
    await press(driver, Key.HOME, Key.ARROW_DOWN, Key.ENTER);
    await driver.wait(async () => {
      const theirs = (await peer.request("list_files")).find((f) => f.name === "Contract.pdf");
      return theirs.status === "LockedByOther" && theirs.locked_by === "Alice";
    }, 15000);
    await driver.executeScript("window.__not_reloaded = true");
    await peer.request("checkout_file", { fileId: ids["Logo.png"], lockType: "timed" });
    await ctrl(driver, "r");
    await row_says(driver, "Logo.png", "Being edited by Bea", 5000);
    await row_says(driver, "Contract.pdf", "You are editing", 5000);
    assert.equal(await driver.executeScript("return window.__not_reloaded === true"), true);
    // Ctrl+U is the page's upload shortcut, never the web view's source view.
    await ctrl(driver, "u");
    assert.equal(await driver.executeScript("return window.__not_reloaded === true"), true);
  });

  test("no serious accessibility violation, with each dialog and menu open", async () => {
    const { driver } = app;
    // Once no toast is showing and after a short pause, so that nothing is caught halfway
    // through a fade (the check-out's toasts come and go on their own).
    const check = async (what) => {
      await driver.wait(async () => (await driver.findElements(By.css("[data-sonner-toast]"))).length === 0, 15000);
      await driver.sleep(300);
      assert.deepEqual(await serious_violations(driver), [], what);
    };
    await check("the browser");
    await click(driver, "h1");
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("/").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await find(driver, '[role="dialog"]');
    await screenshot(driver, "browser-shortcuts-light");
    await check("the shortcuts dialog");
    await press(driver, Key.ESCAPE);
    await driver.wait(async () => !(await dialog_open(driver)), 5000);

    await click(driver, 'button[aria-label="Create new folder"]');
    const field = await find(driver, '[role="dialog"] input');
    await field.sendKeys("Drawings");
    await check("the new-folder dialog");
    await field.sendKeys(Key.ENTER);
    await driver.wait(async () => !(await dialog_open(driver)), 5000);
    await click(driver, 'button[aria-label="Delete folder Drawings"]');
    await find(driver, '[role="dialog"]');
    await check("the delete-folder dialog");
    await click(driver, By.xpath("//button[text()='Remove']"));
    await driver.wait(async () => !(await dialog_open(driver)), 5000);

    await click(driver, '[data-file-row] button[aria-label="Actions"]');
    await find(driver, '[role="menu"]');
    await check("a row's actions menu");
    await press(driver, Key.ESCAPE);

    await click(driver, 'button[aria-label="About Varnholt"]');
    await find(driver, '[role="dialog"]');
    await check("the About dialog");
    await press(driver, Key.ESCAPE);
    await driver.wait(async () => !(await dialog_open(driver)), 5000);
  });

  test("the dark theme", async () => {
    await app.set_theme("dark");
    await find(app.driver, "[data-file-row]");
    assert.deepEqual(await serious_violations(app.driver), []);
    await screenshot(app.driver, "browser-10-dark");
    await app.set_theme("light");
  });

  test("the timer brings a new lock, also while the window is hidden in the tray, at its own pace", async () => {
    const home = app.home;
    await app.quit();
    // The same home: the page connects by itself, now with a two-second refresh.
    app = await start_app({ home, args: ["--automation-intervals=refresh:2000"] });
    const { driver } = app;
    await find(driver, "[data-file-row]");
    await peer.request("checkout_file", { fileId: ids["Notes.md"], lockType: "timed" });
    await row_says(driver, "Notes.md", "Being edited by Bea", 10000);

    assert.deepEqual(await app.call("plugin:automation|tray_click", { id: "hide" }), { ok: null });
    await driver.wait(async () => (await driver.executeScript("return document.visibilityState")) === "hidden", 5000);
    // WebKit would stretch a hidden page's timers to whole seconds: ten a second stay ten.
    const ticks = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let n = 0;
      const timer = setInterval(() => n++, 100);
      setTimeout(() => { clearInterval(timer); done(n); }, 3000);`);
    assert.ok(ticks >= 20, `${ticks} ticks of 100 ms in 3 s while hidden`);
    await peer.request("cancel_checkout_file", { fileId: ids["Notes.md"] });
    await row_says(driver, "Notes.md", "Available", 10000);
    assert.equal(await driver.executeScript("return document.visibilityState"), "hidden");
    await app.call("plugin:automation|tray_click", { id: "show" });
  });
});

describe("a workspace of 10,000 files", () => {
  let moto;
  let app;
  before(async () => {
    moto = await start_moto();
    const bucket = await moto.create_bucket();
    app = await start_connected_app(setup_params(moto, bucket), {
      prepare: () => seed_workspace(moto, bucket, { entries: 10000, locks: 3 }),
    });
  });
  after(async () => {
    await app?.quit();
    moto?.stop();
  });

  test("keeps only the rows in view and 20 more in the document, at the top and deep down", async () => {
    const { driver } = app;
    await find(driver, "[data-file-row]", 60000);
    const count = () =>
      driver.executeScript(`
        const list = document.querySelector("[data-file-list]");
        const view = list.getBoundingClientRect();
        const rows = [...list.querySelectorAll("[data-index]")];
        const visible = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > view.top && b.top < view.bottom; });
        return { present: rows.length, visible: visible.length, tab: document.querySelector('[role="tab"]').textContent };`);
    const top = await count();
    assert.equal(top.tab, "Files10000");
    assert.ok(top.present <= top.visible + 20, JSON.stringify(top));
    await screenshot(driver, "browser-10000-light");
    await driver.executeScript("document.querySelector('[data-file-list]').scrollTop = 68 * 5000 + 30");
    await driver.sleep(300);
    const deep = await count();
    assert.ok(deep.present <= deep.visible + 20 && deep.visible > 0, JSON.stringify(deep));
    const first = await driver.executeScript("return Number(document.querySelector('[data-file-list] [data-index]').dataset.index)");
    assert.ok(first > 4900, `first row in the document: ${first}`);
    await app.set_theme("dark");
    await find(driver, "[data-file-row]", 60000);
    await screenshot(driver, "browser-10000-dark");
  });
});

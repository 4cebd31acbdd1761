// File actions in the real window against moto, with Bob as a second member through the headless
// host: check-out with the file manager asked to show the copy, check-in read by Bob, a lost race
// for a lock and the wait for it, breaking a lock and its history, files and a folder dropped on
// the window, a backup into a chosen folder and the invite code on the clipboard.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { By, Key } from "selenium-webdriver";
import {
  answer_dialogs,
  answered_dialogs,
  click,
  click_button,
  click_labelled,
  find,
  read,
  s3_error,
  screenshot,
  setup_params,
  start_app,
  start_fake_file_manager,
  start_headless,
  start_moto,
  start_s3_proxy,
  temp_dir,
} from "./support.mjs";

const kWait = 30000;

/** The titles of the toasts shown, oldest first. */
function toast_titles(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('[data-sonner-toast]:not([data-removed=true]) [data-title]')].map((t) => t.textContent).reverse()",
  );
}

/** Waits for a toast whose title passes `test` (a text: equal to it) and returns the title. */
async function toast_shown(driver, test) {
  const passes = typeof test === "string" ? (t) => t === test : test;
  let found;
  await driver.wait(async () => (found = (await toast_titles(driver)).find(passes)) !== undefined, kWait, `no toast ${test}`);
  return found;
}

const row = (id) => `[data-file-row="${id}"]`;

/**
 * Opens the row's menu (once no dialog covers the rows) by a right-click at its left end, which
 * the toasts of the bottom right corner never cover, and picks an entry.
 */
async function choose(driver, id, item) {
  await driver.wait(async () => (await driver.findElements(By.css('[data-slot="dialog-overlay"]'))).length === 0, kWait);
  // Dispatched, not the driver's right-click, after which the driver types without Shift.
  const tile = await find(driver, `${row(id)} > div:first-child`);
  await driver.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`,
    tile,
  );
  await click_labelled(driver, '[role="menuitem"]', item);
}

async function until(predicate, message) {
  const end = Date.now() + kWait;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(message);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Sends keys to whatever has the focus, then lets go of the driver's key state: left pressed, a
 * later sendKeys to a field types its capitals and symbols without Shift.
 */
async function keys(driver, ...sequence) {
  await driver.actions().sendKeys(...sequence).perform();
  await driver.actions().clear();
}

/** A promise with its resolve at hand. */
function signal() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

describe("file actions in the window", () => {
  let moto, proxy, files_manager, app, bob;
  const ids = {};
  const source = temp_dir();
  const contents = {
    "notes.txt": "first notes",
    "plan.txt": "the plan",
    "report.txt": "quarterly report",
    "budget.txt": "the budget",
    "roster.txt": "who does what",
  };

  before(async () => {
    moto = await start_moto();
    // Both members reach the bucket through a proxy the race test steers.
    proxy = await start_s3_proxy(moto.endpoint);
    files_manager = await start_fake_file_manager();
    const bucket = await moto.create_bucket();
    const params = (fields) => setup_params({ endpoint: proxy.endpoint }, bucket, fields);
    app = await start_app();
    assert.deepEqual(await app.call("set_telemetry", { value: "off" }), { ok: null });
    assert.deepEqual(await app.call("setup_bucket", { params: params({ access_key: "alice" }) }), { ok: null });
    bob = start_headless();
    await bob.request("setup_bucket", { params: params({ access_key: "bob", display_name: "Bob" }) });
    for (const [name, text] of Object.entries(contents)) {
      writeFileSync(join(source, name), text);
      ids[name] = await bob.request("upload_file", { filePath: join(source, name) });
    }
    mkdirSync(join(source, "r"));
    writeFileSync(join(source, "r", "q1.txt"), "q1 numbers");
    ids["q1.txt"] = await bob.request("upload_file", { filePath: join(source, "r", "q1.txt"), folder: "Reports" });
    // The onboarding tour has been seen: it would cover the rows.
    await app.driver.executeScript("window.localStorage.setItem('varnholt.tour_completed', 'true')");
    await app.reload();
    await find(app.driver, row(ids["notes.txt"]));
  });

  after(async () => {
    await app?.quit();
    await bob?.close();
    await files_manager?.stop();
    proxy?.stop();
    moto?.stop();
  });

  test("check-out reveals the working copy; Save & Release uploads the edit that Bob then reads", async () => {
    const id = ids["notes.txt"];
    await click_button(app.driver, "Edit", row(id));
    const title = await toast_shown(app.driver, (t) => t.startsWith("File ready to edit at ") && t.endsWith("notes.txt"));
    const path = title.slice("File ready to edit at ".length);
    assert.equal(readFileSync(path, "utf8"), "first notes");
    await until(
      () => files_manager.shown().some((uris) => uris.length === 1 && uris[0] === pathToFileURL(path).href),
      `the file manager was not asked to show ${path}: ${JSON.stringify(files_manager.calls)}`,
    );
    writeFileSync(path, "second notes, edited on disk");
    await click_button(app.driver, "Save & Release", row(id));
    await toast_shown(app.driver, "File saved and lock released");
    const copy = await bob.request("download_copy_file", { fileId: id });
    assert.equal(readFileSync(copy, "utf8"), "second notes, edited on disk");
  });

  /**
   * Alice's check-out of the file loses the race to Bob's: her create-only claim of the lock is
   * held until Bob's check-out has landed, and is then refused. Resolves once her refusal's toast
   * shows and the row names Bob.
   */
  async function lose_race(id) {
    const lock = `.varnholt/locks/${id}.lock`;
    const bob_wrote = signal();
    proxy.rule = async (r, forward) => {
      if (r.key === lock && r.method === "PUT" && r.member === "alice") await bob_wrote.promise;
      return forward();
    };
    try {
      await click_button(app.driver, "Edit", row(id));
      const bob_copy = await bob.request("checkout_file", { fileId: id });
      assert.ok(existsSync(bob_copy));
    } finally {
      bob_wrote.resolve();
    }
    await toast_shown(app.driver, "File is already locked");
    await app.driver.wait(async () => (await app.driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? ''", row(id))).includes("Being edited by Bob"), kWait, "the row does not name Bob");
    proxy.rule = null;
  }

  test("a lost check-out race is refused as locked and the row names Bob", async () => {
    const id = ids["plan.txt"];
    try {
      await lose_race(id);
      await screenshot(app.driver, "lost-race-refused");
    } finally {
      proxy.rule = null;
    }
    await bob.request("checkin_file", { fileId: id });
  });

  /** Whether the focus is on the element matching the CSS selector. */
  const focused_on = (css) => app.driver.executeScript("return document.activeElement === document.querySelector(arguments[0])", css);
  const focus_inside_dialog = () => app.driver.executeScript("return !!document.activeElement?.closest('[role=dialog]')");
  test("after a lost race, Break Lock on another row keeps the focus and every key typed", async () => {
    const { driver } = app;
    const raced = ids["budget.txt"];
    const other = ids["roster.txt"];
    await bob.request("checkout_file", { fileId: other });
    await click_button(driver, "Refresh");
    await driver.wait(async () => (await driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? ''", row(other))).includes("Being edited by Bob"), kWait);
    try {
      await lose_race(raced);
      // From the Actions button by keyboard: the refusal's toast may stand over the bottom rows.
      await choose_by_keys(other, "Break lock");
      const field = await find(driver, '[role="dialog"] input');
      await driver.wait(async () => driver.executeScript("return document.activeElement === arguments[0]", field), kWait, "the reason field has no focus");
      // Three blanks and 200 characters, typed across the toast's leaving and the listing's
      // refreshes, which go on while the dialog is open.
      const typed = `   ${"reason-".repeat(29)}ok!`.slice(0, 203);
      await keys(driver, typed.slice(0, 100));
      await driver.sleep(6000);
      await keys(driver, typed.slice(100));
      await driver.wait(async () => (await field.getAttribute("value")).length >= 200, 5000).catch(() => {});
      assert.equal(await field.getAttribute("value"), typed.slice(0, 200));
      assert.equal(await focus_inside_dialog(), true, "the focus left the dialog");
      assert.equal(await read(driver, '[role="dialog"] [data-reason-count]', { property: "textContent" }), "200/200");
      await screenshot(driver, "break-lock-after-race");
      await keys(driver, Key.ESCAPE);
      await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, kWait);
      await driver.wait(async () => focused_on(`${row(other)} button[aria-label="Actions"]`), kWait, "the focus did not go back to the row's Actions button");
    } finally {
      proxy.rule = null;
    }
    await bob.request("checkin_file", { fileId: raced });
  });

  /** Opens a row's drop-down from its Actions button by keyboard and picks an entry by typing it. */
  async function choose_by_keys(id, entry) {
    const { driver } = app;
    await driver.executeScript("document.querySelector(arguments[0]).focus()", `${row(id)} button[aria-label="Actions"]`);
    await keys(driver, Key.ENTER);
    await find(driver, '[role="menu"]');
    await keys(driver, entry.split(" ")[0]);
    await driver.wait(async () => (await driver.executeScript("return document.activeElement?.textContent")) === entry, kWait, `${entry} not reached`);
    await keys(driver, Key.ENTER);
  }

  test("Escape from each dialog of a row's menu gives the focus back to the row's Actions button", async () => {
    const { driver } = app;
    const id = ids["notes.txt"];
    const held = ids["roster.txt"];
    const cases = [[held, "Break lock"], [id, "Move to..."], [id, "History"], [id, "Delete"]];
    for (const [file, entry] of cases) {
      for (const how of ["keys", "right-click"]) {
        if (how === "keys") await choose_by_keys(file, entry);
        else await choose(driver, file, entry);
        await find(driver, '[role="dialog"]');
        await driver.wait(focus_inside_dialog, kWait, `${entry} (${how}): the dialog has no focus`);
        await keys(driver, Key.ESCAPE);
        await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, kWait, `${entry} stays open`);
        await driver.wait(async () => focused_on(`${row(file)} button[aria-label="Actions"]`), kWait, `${entry} (${how}): the focus is not on the row's Actions button`);
      }
    }
  });

  test("Break lock with a reason; the history lists the broken lock with it", async () => {
    const id = ids["report.txt"];
    await bob.request("checkout_file", { fileId: id });
    await click_button(app.driver, "Refresh");
    await app.driver.wait(
      async () => (await app.driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? ''", row(id))).includes("Being edited by Bob"),
      kWait,
    );
    await choose(app.driver, id, "Break lock");
    const reason = "Bob is on leave, taking over (ticket #42)";
    const field = await find(app.driver, '[role="dialog"] input');
    // Typed once the menu has gone and handed the focus on (which selects the field's text).
    await app.driver.wait(async () => (await app.driver.findElements(By.css('[role="menu"]'))).length === 0, kWait);
    await app.driver.wait(async () => app.driver.executeScript("return document.activeElement === arguments[0]", field), kWait);
    await keys(app.driver, reason);
    assert.equal(await field.getAttribute("value"), reason);
    await click_button(app.driver, "Break Lock", '[role="dialog"]');
    await toast_shown(app.driver, "Lock broken");

    await choose(app.driver, id, "History");
    const text = await read(app.driver, '[role="dialog"] [data-activity="force_unlocked"]', { property: "textContent" });
    assert.ok(text.startsWith("Lock brokenAlice on report.txt"), text);
    assert.ok(text.endsWith(`Reason: ${reason}`), text);
    await screenshot(app.driver, "history-dialog");
    const history = await bob.request("get_file_history", { fileId: id });
    assert.deepEqual(
      history.filter((e) => e.action === "force_unlocked").map((e) => [e.by, e.reason]),
      [["Alice", reason]],
    );
    await click(app.driver, '[role="dialog"] button[aria-label="Close"]');
  });

  test("two files and a folder dropped on the window: the batch dialog lists every outcome", async () => {
    const drop = temp_dir();
    writeFileSync(join(drop, "fresh.txt"), "brand new content");
    writeFileSync(join(drop, "copy-of-q1.txt"), "q1 numbers");
    mkdirSync(join(drop, "stuff"));
    writeFileSync(join(drop, "stuff", "report.txt"), "a different report");
    // One byte over the upload cap, without writing 100 MB.
    const big = openSync(join(drop, "stuff", "huge.bin"), "w");
    ftruncateSync(big, 104_857_601);
    closeSync(big);

    await app.driver.executeScript(`
      window.__heard = [];
      const deliver = window.__varnholt_event;
      window.__varnholt_event = (name, payload) => {
        if (name === "window_drag") window.__heard.push(payload.kind);
        deliver(name, payload);
      };`);
    const paths = [join(drop, "fresh.txt"), join(drop, "copy-of-q1.txt"), join(drop, "stuff")];
    assert.deepEqual(await app.call("plugin:automation|drag_files", { paths }), { ok: null });
    await read(app.driver, "[data-batch-progress]", { passes: (t) => t.startsWith("Upload complete") });
    const counters = await app.driver.executeScript(
      "return Object.fromEntries([...document.querySelectorAll('[data-counter]')].map((c) => [c.dataset.counter, c.lastElementChild.textContent]))",
    );
    assert.deepEqual(counters, { uploaded: "1", blob_reused: "0", skipped_duplicate: "1", skipped_name_conflict: "1", rejected: "1", failed: "0" });
    await find(app.driver, '[aria-label="Problems"]');
    const problems = await app.driver.executeScript(
      "return [...document.querySelectorAll('[aria-label=\"Problems\"] li')].map((li) => [...li.querySelectorAll('div > div')].map((d) => d.textContent))",
    );
    assert.deepEqual(problems, [
      ["report.txt", "A different file with this name already exists. Rename the source and retry."],
      ["huge.bin", "exceeds 100 MB size cap"],
    ]);
    await screenshot(app.driver, "batch-dialog");
    // GTK's leave before the drop never reached the page.
    assert.deepEqual(await app.driver.executeScript("return window.__heard"), ["enter", "over", "drop"]);
    await click_button(app.driver, "Close", "[data-batch-progress]");
    await app.driver.wait(async () => (await app.driver.findElements(By.css("[data-batch-progress]"))).length === 0, kWait);
    const names = (await bob.request("list_files")).map((f) => f.name);
    assert.ok(names.includes("fresh.txt"));
    assert.ok(!names.includes("huge.bin") && !names.includes("copy-of-q1.txt"));

    // Taken away again: the overlay comes and goes.
    await app.driver.executeScript("window.__heard = []");
    assert.deepEqual(await app.call("plugin:automation|drag_files", { paths, drop: false }), { ok: null });
    await app.driver.wait(async () => (await app.driver.executeScript("return window.__heard")).includes("leave"), kWait);
    assert.deepEqual(await app.driver.executeScript("return window.__heard"), ["enter", "over", "leave"]);
    assert.equal((await app.driver.findElements(By.css('[aria-label="Drop files to upload"]'))).length, 0);
  });

  test("Backup All writes every file into its folder in a new folder of the chosen directory", async () => {
    const chosen = join(temp_dir(), "backup");
    await answer_dialogs(app, [{ kind: "open", reply: chosen }]);
    await click_button(app.driver, "Backup All");
    const listed = (await bob.request("list_files")).length;
    const shown = await toast_shown(app.driver, (t) => t.startsWith(`Backup complete: ${listed} file(s) saved in "`));
    assert.deepEqual((await answered_dialogs(app)).at(-1), { kind: "open", args: { options: { directory: true } } });
    const made = readdirSync(chosen);
    assert.equal(made.length, 1);
    assert.match(made[0], /^Varnholt backup \d{4}-\d{2}-\d{2} \d{4}$/);
    assert.equal(shown, `Backup complete: ${listed} file(s) saved in "${made[0]}"`);
    const target = join(chosen, made[0]);
    assert.equal(readFileSync(join(target, "notes.txt"), "utf8"), "second notes, edited on disk");
    assert.equal(readFileSync(join(target, "Reports", "q1.txt"), "utf8"), "q1 numbers");
    assert.equal(readFileSync(join(target, "fresh.txt"), "utf8"), "brand new content");
    assert.ok(existsSync(join(target, "manifest.json")));
    assert.ok(existsSync(join(target, `${ids["report.txt"]}.history.jsonl`)));
  });

  test("check-out where a same-named file of another folder left its working copy says so", async () => {
    // notes.txt was checked in above: its unmodified working copy stays at the path that a
    // notes.txt of another folder would take.
    writeFileSync(join(source, "r", "notes.txt"), "the other notes");
    const twin = await bob.request("upload_file", { filePath: join(source, "r", "notes.txt"), folder: "Reports" });
    await app.reload();
    await find(app.driver, row(ids["notes.txt"]));
    const chip = "[...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent.startsWith('Reports'))";
    await app.driver.wait(async () => app.driver.executeScript(`return ${chip} !== undefined`), kWait, "no Reports folder");
    await app.driver.executeScript(`${chip}.click()`);
    await click_button(app.driver, "Edit", row(twin));
    const title = await toast_shown(app.driver, (t) => t.includes("is the working copy of another file"));
    assert.match(
      title,
      /^The file at '.*\/notes\.txt' is the working copy of another file of that name, in the root folder\. Move or rename it, then check out again\.$/,
    );
    assert.equal((await bob.request("list_files")).find((f) => f.file_id === twin).status, "Available");
  });

  test("the invite code goes to the clipboard", async () => {
    await click(app.driver, 'button[aria-label="Invite teammate"]');
    const code = await read(app.driver, "[data-invite-code]", { property: "value" });
    assert.match(code, /^varn:/);
    await click_button(app.driver, "Copy", '[role="dialog"]');
    await app.driver.wait(
      () => app.driver.executeScript(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.innerText.trim() === "Copied!" && !b.disabled)`),
      kWait,
      "no Copied!",
    );
    const clipboard = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8" });
    assert.equal(clipboard, code);
    await click_button(app.driver, "Done", '[role="dialog"]');
  });
});

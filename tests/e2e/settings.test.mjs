// The settings in the real window with the real core on moto: a new display name makes the
// user's earlier lock another user's; the audit log exported into the file chosen in the save
// dialog matches rows built from the bucket's own history objects; a timed lock in its last 30
// minutes gives one desktop notice (on a fake notification server) while the window is hidden.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import {
  answer_dialogs,
  answered_dialogs,
  click,
  find,
  screenshot,
  serious_violations,
  setup_params,
  start_app,
  start_fake_notifications,
  start_headless,
  start_moto,
  temp_dir,
} from "./support.mjs";

const kWait = 20000;

async function dialog_open(driver) {
  // Asked in the page: a driver-side search can meet an element that is being removed.
  return driver.executeScript("return document.querySelector('[role=\"dialog\"]') !== null");
}

async function close_dialog(driver) {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => !(await dialog_open(driver)), kWait);
}

async function settings_shown(driver) {
  // Its entry animation moves it; fields take keys once it rests.
  await driver.wait(
    () =>
      driver.executeScript(`const d = document.querySelector('[role="dialog"]');
        return !!d && d.textContent.includes("Storage maintenance") && d.getAnimations().length === 0`),
    kWait,
  );
  return find(driver, '[role="dialog"]');
}

async function open_settings(driver) {
  await click(driver, 'button[aria-label="Settings"]');
  return settings_shown(driver);
}

async function refresh(driver) {
  await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', ctrlKey: true, bubbles: true }))");
}

/**
 * Refreshes and waits for the page's mark of a listing that reached it and for the refresh's end:
 * by then the checks that follow a listing have run.
 */
async function listed_anew(driver) {
  const listings = "performance.getEntriesByName('varnholt:listing').length";
  const before = await driver.executeScript(`return ${listings}`);
  await refresh(driver);
  await driver.wait(
    () =>
      driver.executeScript(
        `return ${listings} > arguments[0] && document.querySelector("[data-sync-indicator]")?.textContent !== "Syncing..."`,
        before,
      ),
    kWait,
    "no listing after the refresh",
  );
}

/** The badge text of the row showing `name`. */
async function row_status(driver, name) {
  return driver.executeScript(
    `const row = [...document.querySelectorAll("[data-file-row]")].find((r) => r.textContent.includes(arguments[0]));
     return row ? row.textContent : null;`,
    name,
  );
}

// The audit log's quoting, written here apart from the page's.
function field(text) {
  const guarded = /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
  return `"${guarded.split('"').join('""')}"`;
}

describe("settings", () => {
  let app;
  let moto;
  let bucket;
  let peer;
  let notices;
  const local = temp_dir("varnholt-e2e-files-");

  const upload = async (name) => {
    const path = join(local, name);
    writeFileSync(path, `contents of ${name}\n`);
    const reply = await app.call("upload_file", { filePath: path });
    assert.ok("ok" in reply, JSON.stringify(reply));
    return reply.ok;
  };

  before(async () => {
    moto = await start_moto();
    bucket = await moto.create_bucket();
    notices = await start_fake_notifications();
    app = await start_app();
    assert.deepEqual(await app.call("set_telemetry", { value: "off" }), { ok: null });
    assert.deepEqual(await app.call("setup_bucket", { params: setup_params(moto, bucket) }), { ok: null });
    await app.driver.executeScript("window.localStorage.setItem('varnholt.tour_completed', 'true')");
    await app.reload();
    await find(app.driver, '[data-screen="browser"]');
    peer = start_headless();
    await peer.request("setup_bucket", { params: setup_params(moto, bucket, { display_name: "Bob" }) });
  });
  after(async () => {
    await app?.quit();
    await peer?.close();
    notices?.stop();
    moto?.stop();
  });

  test("the dialog in both themes, opened by the gear and by Ctrl+,", async () => {
    const dialog = await open_settings(app.driver);
    assert.equal(await (await dialog.findElement(By.id("settings-display-name"))).getAttribute("value"), "Alice");
    await screenshot(app.driver, "settings-light");
    assert.deepEqual(await serious_violations(app.driver), []);
    await close_dialog(app.driver);
    await app.set_theme("dark");
    await find(app.driver, '[data-screen="browser"]');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await settings_shown(app.driver);
    await screenshot(app.driver, "settings-dark");
    await close_dialog(app.driver);
    await app.set_theme("light");
    await find(app.driver, '[data-screen="browser"]');
  });

  test("a lock duration of one and a half hours gets the field's hint, not the command's refusal", async () => {
    const dialog = await open_settings(app.driver);
    await (await dialog.findElement(By.xpath(".//button[normalize-space()='Timed']"))).click();
    const ttl = await dialog.findElement(By.id("settings-ttl"));
    await ttl.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE, "1.5");
    await dialog.findElement(By.xpath(".//p[normalize-space()='Must be between 1 and 168 hours (1 week)']"));
    const save = await dialog.findElement(By.xpath(".//button[normalize-space()='Save']"));
    assert.equal(await save.isEnabled(), false);
    await close_dialog(app.driver);
  });

  test("a new display name lists the user's earlier lock as another user's", async () => {
    const id = await upload("draft.txt");
    assert.ok("ok" in (await app.call("checkout_file", { fileId: id, lockType: "timed" })));
    await refresh(app.driver);
    await app.driver.wait(async () => (await row_status(app.driver, "draft.txt"))?.includes("You are editing"), kWait);

    const dialog = await open_settings(app.driver);
    const name = await dialog.findElement(By.id("settings-display-name"));
    // Keys through the pointer and keyboard actions: element-targeted keys are refused in the dialog.
    await app.driver.actions().click(name).keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE, "Alice Cooper").perform();
    assert.equal(await name.getAttribute("value"), "Alice Cooper");
    await (await dialog.findElement(By.xpath(".//button[text()='Save']"))).click();
    await app.driver.wait(until.elementLocated(By.xpath("//*[@data-sonner-toast][contains(., 'Settings saved')]")), kWait);
    await app.driver.wait(async () => !(await dialog_open(app.driver)), kWait);
    assert.equal((await app.call("get_current_config")).ok.display_name, "Alice Cooper");

    await refresh(app.driver);
    await app.driver.wait(async () => (await row_status(app.driver, "draft.txt"))?.includes("Being edited by Alice"), kWait);
    const listed = (await app.call("list_files")).ok.find((f) => f.file_id === id);
    assert.equal(listed.status, "LockedByOther");
    assert.equal(listed.locked_by, "Alice");
  });

  test("the audit log is written where the save dialog chose, byte for byte the bucket's history", async () => {
    const hostile = await upload("=SUM(A1).xlsx");
    const plan = join(local, "plan.txt");
    writeFileSync(plan, "plan\n");
    const planned = await peer.request("upload_file", { filePath: plan, folder: "Legal/2024" });
    await upload("never-locked.md");
    await peer.request("checkout_file", { fileId: hostile, lockType: "indefinite" });
    await peer.request("cancel_checkout_file", { fileId: hostile });
    await peer.request("checkout_file", { fileId: planned, lockType: "timed" });
    const draft = (await peer.request("list_files")).find((f) => f.name === "draft.txt").file_id;
    await peer.request("force_unlock_file", { fileId: draft, reason: '@Alice is "away", back Monday' });

    const target = join(temp_dir("varnholt-e2e-audit-"), "audit.csv");
    await answer_dialogs(app, [{ kind: "save", reply: target }]);
    await open_settings(app.driver);
    await click(app.driver, By.xpath("//*[@role='dialog']//button[contains(., 'Export audit log')]"));
    // Read in the page: the button is drawn anew while the export runs.
    const exported = () =>
      app.driver.executeScript(`return [...document.querySelectorAll('[role="dialog"] button')]
        .some((b) => !b.disabled && b.innerText.trim() === "Export audit log")`);
    await app.driver.wait(async () => existsSync(target) && (await exported()), kWait);
    await close_dialog(app.driver);

    const [asked] = await answered_dialogs(app);
    assert.equal(asked.kind, "save");
    assert.deepEqual(asked.args.options, {
      defaultPath: `varnholt-audit-${new Date().toISOString().slice(0, 10)}.csv`,
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });

    // Built apart: the listing of the other member, each file's history object read from the bucket.
    const lines = ["file_id,file_name,folder,action,by,at,lock_type,expires_at,reason".split(",").map(field).join(",")];
    for (const file of await peer.request("list_files")) {
      const history = await moto.get_object(bucket, `.varnholt/lock-history/${file.file_id}.jsonl`);
      for (const line of (history ?? "").split("\n").filter(Boolean)) {
        const e = JSON.parse(line);
        const row = [file.file_id, file.name, file.folder, e.action, e.by, e.at, e.lock_type ?? "", e.expires_at ?? "", e.reason ?? ""];
        lines.push(row.map(field).join(","));
      }
    }
    // draft.txt: locked, force_unlocked; =SUM(A1).xlsx: locked, unlocked; plan.txt: locked.
    assert.equal(lines.length, 1 + 5);
    const written = readFileSync(target);
    assert.equal(written[0], 0x22, "no byte-order mark");
    assert.equal(written.toString("utf8"), lines.map((l) => `${l}\n`).join(""));
    assert.ok(written.toString("utf8").includes(`,"'=SUM(A1).xlsx",`));
    assert.ok(written.toString("utf8").includes(`"'@Alice is ""away"", back Monday"\n`));
  });

  test("a timed lock with 29 minutes left gives one notice, also while the window is hidden", async () => {
    const id = await upload("due.txt");
    const now = Date.now();
    const lock = {
      file_id: id,
      locked_by: "Alice Cooper",
      locked_at: new Date(now - 60_000).toISOString(),
      expires_at: new Date(now + 29 * 60_000 + 20_000).toISOString(),
      lock_type: "timed",
      version: 1,
    };
    const put = await fetch(`${moto.endpoint}/${bucket}/.varnholt/locks/${id}.lock`, {
      method: "PUT",
      body: JSON.stringify(lock, null, 2),
    });
    assert.ok(put.ok);
    assert.deepEqual(await app.call("plugin:automation|tray_click", { id: "hide" }), { ok: null });

    await refresh(app.driver);
    await app.driver.wait(() => notices.shown().length > 0, kWait);
    assert.deepEqual(notices.shown(), [
      {
        summary: "Lock expiring soon",
        body: "Your lock on “due.txt” expires in 29 minutes. Check it in to keep your changes.",
      },
    ]);
    // The page writes its mark once the notice's call has returned, a moment after it shows.
    const marks = () =>
      app.driver.executeScript(
        "return Object.keys(window.localStorage).filter((k) => k.startsWith('varnholt.notified.'))",
      );
    await app.driver.wait(async () => (await marks()).length > 0, kWait);
    const mark = await marks();
    assert.equal(mark.length, 1);
    assert.ok(mark[0].startsWith(`varnholt.notified.${id}@`));

    // The next listing sees the mark and stays quiet.
    await listed_anew(app.driver);
    assert.equal(notices.shown().length, 1);
    assert.deepEqual(await app.call("plugin:automation|tray_click", { id: "show" }), { ok: null });
  });
});

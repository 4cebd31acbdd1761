// Texts that a teammate wrote, in the real window: names that lie about themselves (a
// right-to-left override, zero-width characters, a line feed, a C1 control, a holder posing as
// the user) are drawn with visible markers in the list, its badges, the tray menu and a desktop
// notice; and a 10,000-character name and lock holder leave every row and per-file dialog usable
// in an 800 x 600 window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import {
  click,
  click_button,
  click_labelled,
  find,
  screenshot,
  setup_params,
  start_connected_app,
  start_fake_file_manager,
  start_fake_notifications,
  start_headless,
  start_moto,
  temp_dir,
} from "./support.mjs";

const kWait = 30000;
const run = promisify(execFile);

// name as stored → what the list shows (each hidden character as its boxed code point)
const kHostile = [
  ["invoice_2026\u202Efdp.sh", "invoice_2026U+202Efdp.sh"],
  ["report.pdf", "report.pdf"],
  ["re\u200Bport.pdf", "reU+200Bport.pdf"],
  ["report\u200D.pdf", "reportU+200D.pdf"],
  ["\uFEFFreport.pdf", "U+FEFFreport.pdf"],
  ["minutes\nBeing edited by Bea.txt", "minutesU+000ABeing edited by Bea.txt"],
  ["scan\u009B31m.txt", "scanU+009B31m.txt"],
  ["rep\u034Fort.pdf", "repU+034Fort.pdf"],
  ["repo\uFE00rt.pdf", "repoU+FE00rt.pdf"],
];
// The teammate's display name reads as the user's own: a combining grapheme joiner draws nothing.
const kPosingHolder = "Alice\u034F";

/** Each row's name as drawn (the rendered text) and the row's whole rendered text, by file id. */
function drawn_rows(driver) {
  return driver.executeScript(`
    const out = {};
    for (const row of document.querySelectorAll("[data-file-row]")) {
      out[row.dataset.fileRow] = { name: row.querySelector("[title]").innerText, row: row.innerText };
    }
    return out;`);
}

/** The rendered text of the page that still holds a hidden character itself. */
function hidden_characters_drawn(driver) {
  return driver.executeScript(`
    const text = document.body.innerText;
    return [...text.matchAll(/[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}\\p{Default_Ignorable_Code_Point}]/gu)].map((m) => m[0].codePointAt(0)).filter((c) => c !== 10 && c !== 9);`);
}

/** Opens the row's actions menu once no dialog covers the rows, and picks an entry. */
async function pick(driver, id, entry) {
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, kWait);
  await click(driver, `[data-file-row="${id}"] button[aria-label="Actions"]`);
  await click_labelled(driver, '[role="menuitem"]', entry);
  await find(driver, '[role="dialog"]');
  // Past the opening animation, where the dialog still grows into place.
  await driver.sleep(300);
}

/**
 * Every button of the open dialog: its label, whether it lies inside the window and whether
 * `elementFromPoint` at its centre hits it (a button covered or pushed out cannot be pressed).
 */
function dialog_buttons(driver) {
  return driver.executeScript(`
    const dialog = document.querySelector('[role="dialog"]');
    return [...dialog.querySelectorAll("button")].map((b) => {
      const r = b.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      const inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      const hit = document.elementFromPoint(x, y);
      return { label: (b.getAttribute("aria-label") ?? b.textContent).slice(0, 40), reachable: inside && hit !== null && b.contains(hit) };
    });`);
}

async function assert_reachable(driver, dialog, expected) {
  const buttons = await dialog_buttons(driver);
  assert.deepEqual(
    buttons.filter((b) => !b.reachable),
    [],
    `${dialog}: ${JSON.stringify(buttons)}`,
  );
  for (const label of expected) assert.ok(buttons.some((b) => b.label.startsWith(label)), `${dialog} has no ${label}: ${JSON.stringify(buttons)}`);
}

async function close_dialog(driver) {
  await click(driver, '[role="dialog"] button[aria-label="Close"]');
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, kWait);
}

/** A lock record as a member's client writes it, straight into the bucket. */
async function write_lock(moto, bucket, file_id, locked_by) {
  const now = Date.now();
  const time = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, "Z");
  const lock = { file_id, locked_by, locked_at: time(now), expires_at: time(now + 8 * 3600_000), lock_type: "timed", version: 1 };
  const reply = await fetch(`${moto.endpoint}/${bucket}/.varnholt/locks/${file_id}.lock`, { method: "PUT", body: JSON.stringify(lock, null, 2) });
  assert.ok(reply.ok, `writing the lock: ${reply.status}`);
}

describe("texts a teammate wrote", () => {
  let moto, bucket, bea, app, notices, file_manager;
  const ids = {};
  const params = () => setup_params(moto, bucket);
  // Longer or stranger than any upload accepts, as a member's own client could write it.
  const rename = (id, name) => run(process.env.VARNHOLT_SEED_TOOL, ["rename", moto.endpoint, bucket, params().passphrase, id, name]);

  before(async () => {
    moto = await start_moto();
    bucket = await moto.create_bucket();
    notices = await start_fake_notifications();
    file_manager = await start_fake_file_manager();
    bea = start_headless();
    await bea.request("setup_bucket", { params: setup_params(moto, bucket, { display_name: kPosingHolder }) });
    const dir = temp_dir("varnholt-e2e-hostile-");
    for (const [i, [name]] of kHostile.entries()) {
      // The uploads refuse C0 controls: such a name comes from a member's own client.
      const stored = /[\u0000-\u001F]/.test(name);
      const path = join(dir, stored ? `plain-${i}.txt` : name);
      writeFileSync(path, `content ${i}\n`);
      const id = await bea.request("upload_file", { filePath: path });
      if (stored) await rename(id, name);
    }
    for (const f of await bea.request("list_files")) ids[f.name] = f.file_id;
    assert.deepEqual(Object.keys(ids).sort(), kHostile.map(([name]) => name).sort(), JSON.stringify(bea.events));
    await bea.request("checkout_file", { fileId: ids["report.pdf"], lockType: "timed" });
    app = await start_connected_app(params());
    await find(app.driver, `[data-file-row="${ids["scan\u009B31m.txt"]}"]`);
  });

  after(async () => {
    await app?.quit();
    await bea?.close();
    notices?.stop();
    file_manager?.stop();
    moto?.stop();
  });

  test("the list shows every hidden character as a marker, and the posing holder with it", async () => {
    const drawn = await drawn_rows(app.driver);
    assert.deepEqual(
      kHostile.map(([name]) => drawn[ids[name]].name),
      kHostile.map(([, shown]) => shown),
    );
    const flat = (text) => text.replace(/\s+/g, " ");
    assert.match(flat(drawn[ids["report.pdf"]].row), /Being edited by AliceU\+034F/);
    assert.match(flat(drawn[ids["re\u200Bport.pdf"]].row), /by AliceU\+034F/);
    assert.deepEqual(await hidden_characters_drawn(app.driver), []);
    // The override no longer turns the text around: "fdp.sh" is drawn to the right of the rest.
    const order = await app.driver.executeScript(`
      const name = document.querySelector('[data-file-row="${ids["invoice_2026\u202Efdp.sh"]}"] [title]');
      const [first, , last] = name.childNodes;
      const box = (node) => { const r = document.createRange(); r.selectNodeContents(node); return r.getBoundingClientRect(); };
      return [box(first).right <= box(last).left, name.getClientRects().length];`);
    assert.deepEqual(order, [true, 1]);
    // The line feed starts no line of its own.
    const heights = await app.driver.executeScript(`
      return [...document.querySelectorAll("[data-file-row] [title]")].map((n) => n.getClientRects().length);`);
    assert.ok(heights.every((n) => n === 1), JSON.stringify(heights));
    await screenshot(app.driver, "hostile-names-list");
  });

  test("the tray menu and a desktop notice draw the same markers", async () => {
    const id = ids["invoice_2026\u202Efdp.sh"];
    await click_button(app.driver, "Edit", `[data-file-row="${id}"]`);
    await app.driver.wait(async () => {
      const { ok: menu } = await app.call("plugin:automation|tray_menu");
      return menu.some((m) => m.id === `checkin:${id}` && m.label === "Check in: \u2068invoice_2026[U+202E]fdp.sh\u2069");
    }, kWait, "the tray menu has no marked check-in item");
    const joined = ids["rep\u034Fort.pdf"];
    await click_button(app.driver, "Edit", `[data-file-row="${joined}"]`);
    await app.driver.wait(async () => {
      const { ok: menu } = await app.call("plugin:automation|tray_menu");
      return menu.some((m) => m.id === `checkin:${joined}` && m.label === "Check in: \u2068rep[U+034F]ort.pdf\u2069");
    }, kWait, "the tray menu draws the grapheme joiner as nothing");

    const body = "Your lock on \u201Cinvoice_2026\u202Efdp.sh <b>\u201D and rep\u034Fort\uFE00.pdf expires in 5 minutes.";
    assert.deepEqual(await app.call("plugin:notification|notify", { options: { title: "Lock \u2066expiring", body } }), { ok: null });
    await app.driver.wait(async () => notices.shown().length > 0, kWait);
    assert.deepEqual(notices.shown().at(-1), {
      summary: "Lock [U+2066]expiring",
      body: "Your lock on \u201Cinvoice_2026[U+202E]fdp.sh &lt;b&gt;\u201D and rep[U+034F]ort[U+FE00].pdf expires in 5 minutes.",
    });
  });

  describe("a 10,000-character name and lock holder in an 800 x 600 window", () => {
    const long_name = `${"L".repeat(9996)}.pdf`;
    const long_holder = "H".repeat(10000);
    const long_folder = "F".repeat(10000);
    let id;

    before(async () => {
      const dir = temp_dir("varnholt-e2e-long-");
      writeFileSync(join(dir, "long.pdf"), "a long name\n");
      writeFileSync(join(dir, "inside.txt"), "in a long folder\n");
      id = await bea.request("upload_file", { filePath: join(dir, "long.pdf") });
      await bea.request("upload_file", { filePath: join(dir, "inside.txt"), folder: long_folder });
      await rename(id, long_name);
      await write_lock(moto, bucket, id, long_holder);
      await app.driver.manage().window().setRect({ width: 800, height: 600 });
      await app.reload();
      await find(app.driver, `[data-file-row="${id}"]`);
      const size = await app.driver.executeScript("return [innerWidth, innerHeight]");
      assert.ok(size[0] <= 800 && size[1] <= 600, JSON.stringify(size));
    });

    test("the row cuts name and holder, keeping its badge and buttons inside it", async () => {
      const fit = await app.driver.executeScript(`
        const row = document.querySelector('[data-file-row="${id}"]');
        const r = row.getBoundingClientRect();
        const inside = (e) => { const b = e.getBoundingClientRect(); return b.left >= r.left && b.right <= r.right; };
        const name = row.querySelector("[title]");
        const actions = row.querySelector('button[aria-label="Actions"]');
        const a = actions.getBoundingClientRect();
        const hit = document.elementFromPoint(a.left + a.width / 2, a.top + a.height / 2);
        const badge = [...row.querySelectorAll("bdi[title]")].find((b) => b.title === "${long_holder}");
        return {
          row_inside_window: r.right <= innerWidth,
          // Cut, not crowded out: some of it still shows beside the badge.
          name_cut: name.scrollWidth > name.clientWidth && name.clientWidth >= 60 && inside(name) && name.title.length === ${long_name.length},
          badge_cut: !!badge && badge.scrollWidth > badge.clientWidth && inside(badge),
          actions_reachable: actions.contains(hit),
        };`);
      assert.deepEqual(fit, { row_inside_window: true, name_cut: true, badge_cut: true, actions_reachable: true });
      await screenshot(app.driver, "long-name-row");
    });

    test("every button of the Delete, Move, History and Break Lock dialogs can be pressed", async () => {
      await pick(app.driver, id, "Move to...");
      // A disabled button takes no pointer: choose a target so that "Move" is enabled.
      await app.driver.executeScript(`[...document.querySelectorAll('[role="dialog"] [role="listbox"] button')].at(-1).click()`);
      await assert_reachable(app.driver, "Move", ["Cancel", "Move", "Close", "All Files (root)"]);
      await screenshot(app.driver, "long-name-move-dialog");
      await close_dialog(app.driver);

      await pick(app.driver, id, "History");
      await assert_reachable(app.driver, "History", ["Close"]);
      await screenshot(app.driver, "long-name-history-dialog");
      await close_dialog(app.driver);

      await pick(app.driver, id, "Break lock");
      await (await find(app.driver, '[role="dialog"] input')).sendKeys("taking over");
      await assert_reachable(app.driver, "Break Lock", ["Cancel", "Break Lock", "Close"]);
      await close_dialog(app.driver);

      await pick(app.driver, id, "Delete");
      await assert_reachable(app.driver, "Delete", ["Cancel", "Delete", "Close"]);
      await screenshot(app.driver, "long-name-delete-dialog");
      // The core refuses: the holder's name in the error toast is cut, the toast stays in the window.
      await click_button(app.driver, "Delete", '[role="dialog"]');
      const toast = await app.driver.wait(async () => {
        const boxes = await app.driver.executeScript(`
          return [...document.querySelectorAll("[data-sonner-toast]")]
            .filter((t) => t.textContent.startsWith("Cannot delete"))
            .map((t) => { const r = t.getBoundingClientRect(); return { inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, height: r.height }; });`);
        // Once it has slid into place.
        return boxes.find((b) => b.inside) ?? null;
      }, kWait, "no refusal toast inside the window");
      assert.ok(toast.inside && toast.height < 200, JSON.stringify(toast));
      await screenshot(app.driver, "long-name-refusal-toast");
    });

    test("the folder bar cuts a 10,000-character folder, and its delete dialog keeps its buttons", async () => {
      const chip = await app.driver.executeScript(`
        const remove = [...document.querySelectorAll('button[aria-label^="Delete folder "]')].find((b) => b.getAttribute("aria-label").length > 1000);
        const chip = remove.previousElementSibling;
        const r = chip.getBoundingClientRect();
        remove.click();
        return r.right <= innerWidth && r.width < 400;`);
      assert.equal(chip, true);
      await find(app.driver, '[role="dialog"]');
      await app.driver.sleep(300);
      await assert_reachable(app.driver, "Delete Folder", ["Cancel", "Move files to root", "Delete all files", "Close"]);
      await screenshot(app.driver, "long-name-delete-folder-dialog");
      await close_dialog(app.driver);
    });
  });
});

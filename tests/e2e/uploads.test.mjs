// A folder upload in the real window against moto, through a proxy that holds the blob writes:
// the batch dialog runs while files are still coming, cannot be put away, cancels the upload, and
// its summary then agrees with what the workspace holds; a page loaded anew while it runs shows it
// running in its toast and its summary only at its end; the summary and the connection-lost
// banner (once the storage stops answering) are readable in both themes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import AxeBuilder from "@axe-core/webdriverjs";
import { By, Key } from "selenium-webdriver";
import { answer_dialogs, button_shown, click_button, find, s3_error, screenshot, setup_params, start_connected_app, start_headless, start_moto, start_s3_proxy, temp_dir } from "./support.mjs";

const kWait = 30000;
const kFiles = 40;

/** The batch dialog's title, description and counters, or null while it is not shown. */
function batch_dialog(driver) {
  return driver.executeScript(`
    const dialog = document.querySelector("[data-batch-progress]");
    if (!dialog) return null;
    const counters = Object.fromEntries([...dialog.querySelectorAll("[data-counter]")].map((c) => [c.dataset.counter, Number(c.lastElementChild.textContent)]));
    const buttons = [...dialog.querySelectorAll("button")].map((b) => b.textContent || b.getAttribute("aria-label"));
    return { title: dialog.querySelector("h2").textContent, description: dialog.querySelector("p").textContent, counters, buttons };`);
}

/** Lets the first `passing` blob writes through the proxy and holds every later one until release(). */
function hold_blobs_after(proxy, passing) {
  let passed = 0;
  let held = 0;
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  proxy.rule = async (request, forward) => {
    if (request.method === "PUT" && request.key.startsWith(".varnholt/files/")) {
      if (passed < passing) passed++;
      else {
        held++;
        await gate;
      }
    }
    return forward();
  };
  return { held: () => held, release };
}

async function dialog_passes(driver, predicate, message) {
  let last;
  await driver.wait(async () => predicate((last = await batch_dialog(driver))), kWait, `${message}: ${JSON.stringify(last)}`);
  return last;
}

describe("a folder upload and a lost connection", () => {
  let moto, proxy, app;

  before(async () => {
    moto = await start_moto();
    proxy = await start_s3_proxy(moto.endpoint);
    const bucket = await moto.create_bucket();
    app = await start_connected_app(setup_params({ endpoint: proxy.endpoint }, bucket));
  });

  after(async () => {
    await app?.quit();
    proxy?.stop();
    moto?.stop();
  });

  test("Upload Folder of 40 files cancelled from its dialog: the summary counts what the workspace holds", async () => {
    const { driver } = app;
    const folder = temp_dir();
    for (let i = 0; i < kFiles; i++) writeFileSync(join(folder, `file-${String(i).padStart(2, "0")}.txt`), `content of file ${i}`);
    // Ten blobs go through at once; every later one waits until the test lets it go, so the
    // cancel comes while some files are done and others are still on their way.
    const hold = hold_blobs_after(proxy, 10);
    try {
      await answer_dialogs(app, [{ kind: "open", reply: folder }]);
      await click_button(driver, "Upload Folder");
      // Stored is not uploaded: nothing is counted as uploaded before the commit has answered.
      const running = await dialog_passes(driver, (d) => d?.description === `10 of ${kFiles} processed` && hold.held() > 0, "ten files stored, more held");
      assert.equal(running.counters.uploaded, 0);
      assert.equal(running.title, "Uploading…");
      assert.deepEqual(running.buttons, ["Cancel batch"]);
      assert.equal(await driver.executeScript("return document.querySelector('[data-sonner-toast]') !== null"), false, "no progress toast");
      await screenshot(driver, "folder-upload-running");
      // A running upload cannot be put away.
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.sleep(300);
      assert.equal((await batch_dialog(driver))?.title, "Uploading…");

      await click_button(driver, "Cancel batch", "[data-batch-progress]");
      // The button is usable again once cancel_upload has answered.
      await button_shown(driver, "Cancel batch", "[data-batch-progress]");
    } finally {
      hold.release();
      proxy.rule = null;
    }

    const summary = await dialog_passes(driver, (d) => d?.title === "Upload complete", "the summary");
    const listed = (await app.call("list_files")).ok;
    const { uploaded, ...others } = summary.counters;
    assert.equal(uploaded, listed.length, `${JSON.stringify(summary)} beside ${listed.length} files in the workspace`);
    assert.ok(uploaded < kFiles, `cancelled, yet ${uploaded} of ${kFiles} uploaded`);
    assert.deepEqual(others, { blob_reused: 0, skipped_duplicate: 0, skipped_name_conflict: 0, rejected: 0, failed: 0 });
    assert.equal(summary.description, `${uploaded} of ${kFiles} processed`);
    assert.deepEqual(summary.buttons, ["Close", "Close"]);
    let said = [];
    const toasts = "return [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map((t) => t.textContent)";
    await driver.wait(async () => (said = await driver.executeScript(toasts)).length > 0, kWait, "no toast");
    assert.deepEqual(said, [`Uploaded ${uploaded} file(s)`]);
    await screenshot(driver, "folder-upload-cancelled");

    await click_button(driver, "Close", "[data-batch-progress]");
    await driver.wait(async () => (await batch_dialog(driver)) === null, kWait);
    await driver.wait(async () => (await driver.findElements(By.css("[data-file-row]"))).length === uploaded, kWait);
  });

  test("a page loaded anew during a held folder upload: its toast's Cancel can be pressed, the summary waits for the end", async () => {
    const { driver } = app;
    const folder = temp_dir();
    for (let i = 0; i < 24; i++) writeFileSync(join(folder, `again-${String(i).padStart(2, "0")}.txt`), `loaded anew ${i}`);
    const hold = hold_blobs_after(proxy, 8);
    const toast = "return [...document.querySelectorAll('[data-sonner-toast]:not([data-removed=true]) [data-title]')].map((t) => t.textContent)";
    try {
      await answer_dialogs(app, [{ kind: "open", reply: folder }]);
      await click_button(driver, "Upload Folder");
      await dialog_passes(driver, (d) => d?.description === "8 of 24 processed" && hold.held() > 0, "eight files stored, more held");
      await app.reload();
      await find(driver, '[data-screen="browser"]');
      // Shown running at once, from what the core tells; nothing covers the toast's Cancel.
      await driver.wait(async () => (await driver.executeScript(toast)).includes("Uploading 8/24 files..."), kWait, "no progress toast");
      assert.equal(await batch_dialog(driver), null);
      await screenshot(driver, "reloaded-folder-upload");
      await click_button(driver, "Cancel", "[data-sonner-toast]");
    } finally {
      hold.release();
      proxy.rule = null;
    }
    const summary = await dialog_passes(driver, (d) => d?.title === "Upload complete", "the summary");
    await driver.wait(async () => (await driver.executeScript(toast)).length === 0, kWait, "the progress toast stays after the end");
    const listed = (await app.call("list_files")).ok.filter((f) => f.name.startsWith("again-"));
    assert.ok(listed.length >= 8 && listed.length < 24, `cancelled, yet ${listed.length} of 24 uploaded`);
    assert.equal(summary.counters.uploaded, listed.length, JSON.stringify(summary));
    assert.equal(summary.description, `${listed.length} of 24 processed`);
    await click_button(driver, "Close", "[data-batch-progress]");
    const rows = "return [...document.querySelectorAll('[data-file-row] [title]')].filter((e) => e.textContent.startsWith('again-')).length";
    await driver.wait(async () => (await driver.executeScript(rows)) === listed.length, kWait, "the list does not show what was committed");
  });

  for (const theme of ["light", "dark"]) {
    test(`every text of the batch summary has enough contrast in the ${theme} theme`, async () => {
      const { driver } = app;
      await app.set_theme(theme);
      await find(driver, '[data-screen="browser"]');
      const folder = temp_dir();
      writeFileSync(join(folder, `${theme}-new.txt`), `new in ${theme}`);
      writeFileSync(join(folder, `${theme}-again.txt`), "content of file 0");
      await answer_dialogs(app, [{ kind: "open", reply: folder }]);
      await click_button(driver, "Upload Folder");
      const summary = await dialog_passes(driver, (d) => d?.title === "Upload complete", "the summary");
      assert.equal(summary.counters.failed, 0, "zero counters are there to be checked");
      await driver.sleep(300);
      const results = await new AxeBuilder(driver).setLegacyMode(true).include("[data-batch-progress]").withRules(["color-contrast"]).analyze();
      const found = (list) => list.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`));
      assert.ok(results.passes.flatMap((r) => r.nodes).length > 0, "axe found no text in the summary");
      assert.deepEqual(found(results.violations), []);
      assert.deepEqual(found(results.incomplete), [], "axe could not tell the contrast");
      await screenshot(driver, `batch-summary-${theme}`);
      await click_button(driver, "Close", "[data-batch-progress]");
    });
  }

  for (const theme of ["light", "dark"]) {
    test(`"Syncing..." has enough contrast in the ${theme} theme, all the time it shows`, async () => {
      const { driver } = app;
      await app.set_theme(theme);
      await find(driver, '[data-screen="browser"]');
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      proxy.rule = async (request, forward) => {
        if (request.method === "GET" && request.key === ".varnholt/manifest.enc") await gate;
        return forward();
      };
      try {
        await click_button(driver, "Refresh");
        await driver.wait(async () => (await driver.executeScript("return document.querySelector('[data-sync-indicator]')?.textContent")) === "Syncing...", kWait, "never syncing");
        // The text itself never fades: only its dot pulses.
        const faded = await driver.executeScript(`
          const text = document.querySelector("[data-sync-indicator]");
          return [text, ...text.querySelectorAll("*")].filter((e) => e.textContent !== "" && getComputedStyle(e).animationName !== "none").length;`);
        assert.equal(faded, 0, "the text pulses");
        const results = await new AxeBuilder(driver).setLegacyMode(true).include("[data-sync-indicator]").withRules(["color-contrast"]).analyze();
        const found = (list) => list.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`));
        assert.ok(results.passes.flatMap((r) => r.nodes).length > 0, "axe found no text");
        assert.deepEqual(found(results.violations), []);
        assert.deepEqual(found(results.incomplete), [], "axe could not tell the contrast");
        await screenshot(driver, `syncing-${theme}`);
      } finally {
        release();
        proxy.rule = null;
      }
    });
  }

  for (const theme of ["light", "dark"]) {
    test(`the connection-lost banner has enough contrast in the ${theme} theme`, async () => {
      const { driver } = app;
      // Loaded anew while the storage still answers: the page connects again by itself.
      await app.set_theme(theme);
      await find(driver, '[data-screen="browser"]');
      proxy.rule = async () => s3_error(403, "AccessDenied", "Access Denied");
      try {
        const banner = () => driver.findElements(By.xpath("//*[@role='alert'][contains(., 'Connection lost')]"));
        await driver.wait(async () => {
          if ((await banner()).length > 0) return true;
          await click_button(driver, "Refresh");
          return false;
        }, kWait, "no connection-lost banner");
        await driver.sleep(300);
        const results = await new AxeBuilder(driver).setLegacyMode(true).include("[role='alert']").withRules(["color-contrast"]).analyze();
        const checked = results.passes.concat(results.violations, results.incomplete).flatMap((r) => r.nodes);
        assert.ok(checked.length > 0, "axe found no text in the banner");
        assert.deepEqual(
          results.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`)),
          [],
        );
        assert.deepEqual(
          results.incomplete.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`)),
          [],
          "axe could not tell the contrast",
        );
        await screenshot(driver, `connection-lost-${theme}`);
      } finally {
        proxy.rule = null;
      }
    });
  }
});

/** Holds the batch's manifest save until release(), then answers it with `answer()` (or forwards it). */
function hold_save(proxy, answer = null) {
  let held = 0;
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  proxy.rule = async (request, forward) => {
    if (request.method === "PUT" && request.key === ".varnholt/manifest.enc") {
      held++;
      await gate;
      return answer ? answer() : forward();
    }
    return forward();
  };
  return { held: () => held, release };
}

const kToasts = "return [...document.querySelectorAll('[data-sonner-toast]:not([data-removed=true])')].map((t) => ({ text: t.innerText, buttons: [...t.querySelectorAll('button')].map((b) => b.textContent) }))";

describe("a batch counts what its commit recorded", () => {
  let moto, proxy, app, bob;

  before(async () => {
    moto = await start_moto();
    proxy = await start_s3_proxy(moto.endpoint);
    const bucket = await moto.create_bucket();
    bob = start_headless();
    await bob.request("setup_bucket", { params: setup_params(moto, bucket, { display_name: "Bob" }) });
    app = await start_connected_app(setup_params({ endpoint: proxy.endpoint }, bucket));
  });

  after(async () => {
    await app?.quit();
    await bob?.close();
    proxy?.stop();
    moto?.stop();
  });

  const folder_of = (prefix) => {
    const folder = temp_dir();
    for (let i = 0; i < 10; i++) writeFileSync(join(folder, `${prefix}-${i}.txt`), `${prefix} content ${i}`);
    return folder;
  };
  const listed = async (prefix) => (await app.call("list_files")).ok.filter((f) => /^[a-z-]+-\d+\.txt$/.test(f.name) && f.name.startsWith(`${prefix}-`));
  const problem_lines = (driver) =>
    driver.executeScript("return [...document.querySelectorAll('[data-batch-progress] [aria-label=Problems] li')].map((li) => li.innerText)");

  for (const reload of [false, true]) {
    test(`a refused commit: every file failed with the commit's text and the batch failed${reload ? ", after a reload while it commits" : ""}`, async () => {
      const { driver } = app;
      const prefix = reload ? "refused-reload" : "refused";
      const save = hold_save(proxy, () => s3_error(403, "AccessDenied", "Access Denied"));
      try {
        await answer_dialogs(app, [{ kind: "open", reply: folder_of(prefix) }]);
        await click_button(driver, "Upload Folder");
        await driver.wait(async () => save.held() > 0, kWait, "the save never came");
        if (reload) {
          // Every file is stored, nothing is recorded yet: the page says the batch still runs.
          await app.reload();
          await find(driver, '[data-screen="browser"]');
          let shown = [];
          await driver.wait(async () => (shown = await driver.executeScript(kToasts)).some((t) => t.text.includes("Saving to the workspace")), kWait, () => `no saving toast: ${JSON.stringify(shown)}`);
          const saving = shown.find((t) => t.text.includes("Saving to the workspace"));
          assert.match(saving.text, /^Uploading 10\/10 files\.\.\./);
          assert.deepEqual(saving.buttons.filter((b) => b === "Cancel"), [], "a Cancel that would change nothing");
          assert.equal(await batch_dialog(driver), null);
          await driver.sleep(2000); // longer than the old end toast stood
          assert.ok((await driver.executeScript(kToasts)).some((t) => t.text.includes("Saving to the workspace")), "the running batch vanished");
          await screenshot(driver, "refused-commit-reloaded-saving");
        } else {
          const running = await batch_dialog(driver);
          assert.equal(running.title, "Uploading…");
          assert.equal(running.counters.uploaded, 0, JSON.stringify(running));
        }
      } finally {
        save.release();
      }
      const summary = await dialog_passes(driver, (d) => d?.title === "Upload failed", "the summary");
      proxy.rule = null;
      assert.deepEqual(summary.counters, { uploaded: 0, blob_reused: 0, skipped_duplicate: 0, skipped_name_conflict: 0, rejected: 0, failed: 10 });
      const problems = await problem_lines(driver);
      assert.equal(problems.length, 10, JSON.stringify(problems));
      for (const line of problems) assert.match(line, /HTTP 403/);
      assert.deepEqual(await listed(prefix), []);
      await screenshot(driver, reload ? "refused-commit-reloaded-summary" : "refused-commit-summary");
      await click_button(driver, "Close", "[data-batch-progress]");
      await driver.wait(async () => (await batch_dialog(driver)) === null, kWait);
      await driver.executeScript("document.querySelectorAll('[data-sonner-toast] [aria-label=\"Close toast\"]').forEach((b) => b.click())");
    });

    test(`a duplicate found at commit counts once, as already in the workspace${reload ? ", after a reload while it uploads" : ""}`, async () => {
      const { driver } = app;
      const prefix = reload ? "dup-reload" : "dup";
      const folder = folder_of(prefix);
      const hold = hold_blobs_after(proxy, 9);
      try {
        await answer_dialogs(app, [{ kind: "open", reply: folder }]);
        await click_button(driver, "Upload Folder");
        await driver.wait(async () => hold.held() > 0, kWait, "the last blob never came");
        // A teammate commits the same content as the batch's first file meanwhile.
        const theirs = temp_dir();
        writeFileSync(join(theirs, `${prefix}-bobs-copy.txt`), `${prefix} content 0`);
        await bob.request("upload_file", { filePath: join(theirs, `${prefix}-bobs-copy.txt`) });
        if (reload) {
          await app.reload();
          await find(driver, '[data-screen="browser"]');
          await driver.wait(async () => (await driver.executeScript(kToasts)).some((t) => t.text.startsWith("Uploading 9/10 files...")), kWait, "no progress toast");
        }
      } finally {
        hold.release();
        proxy.rule = null;
      }
      const summary = await dialog_passes(driver, (d) => d?.title === "Upload complete", "the summary");
      assert.deepEqual(summary.counters, { uploaded: 9, blob_reused: 0, skipped_duplicate: 1, skipped_name_conflict: 0, rejected: 0, failed: 0 });
      assert.equal(summary.description, "10 of 10 processed");
      assert.equal((await listed(prefix)).length, 9);
      await screenshot(driver, reload ? "duplicate-at-commit-reloaded" : "duplicate-at-commit");
      await click_button(driver, "Close", "[data-batch-progress]");
      await driver.wait(async () => (await batch_dialog(driver)) === null, kWait);
    });
  }
});

// Smoke tests of the real executable: the page from the embedded files under its policy, the
// command bridge both ways, the capability check, the tray menu, a hung notification server that
// leaves the window answering, and a saved window state that would hide the window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, open_envelope, screenshot, start_app, start_fake_notifications, temp_dir } from "./support.mjs";

describe("varnholt", () => {
  let app;
  let driver;

  before(async () => {
    app = await start_app();
    driver = app.driver;
  });

  after(async () => {
    if (app) {
      try {
        await screenshot(driver, "main-window");
      } finally {
        await app.quit();
      }
    }
  });

  test("the page loads from the embedded files", async () => {
    assert.match(await driver.getCurrentUrl(), /^varnholt:\/\/localhost\//);
    assert.equal(await driver.getTitle(), "Varnholt");
    // The bundled script ran: its bridge put the event entry point in place.
    await driver.wait(
      async () => driver.executeScript("return typeof window.__varnholt_event === 'function'"),
      30000,
    );
    await driver.wait(until.elementLocated(By.css("#root *")), 30000);
  });

  test("an inline script does not run", async () => {
    const ran = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const s = document.createElement("script");
      s.textContent = "window.__inline_ran = true";
      document.body.appendChild(s);
      setTimeout(() => done(window.__inline_ran === true), 0);
    `);
    assert.equal(ran, false);
  });

  test("a command round trip resolves", async () => {
    assert.deepEqual(await call(driver, "get_telemetry"), { ok: "" });
    assert.deepEqual(await call(driver, "no_such_command"), {
      err: "Command no_such_command not found",
    });
  });

  test("a malformed call still gets a reply", async () => {
    const replies = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const entry = window.webkit.messageHandlers.varnholt;
      Promise.all(["get_telemetry", { cmd: 5 }, { cmd: "get_telemetry", args: [1] }].map((m) => entry.postMessage(m)))
        .then(done, (e) => done({ rejected: String(e) }));
    `);
    const invalid = { err: "invalid call: expected {cmd, args}" };
    assert.deepEqual(replies.map(open_envelope), [invalid, invalid, invalid]);
  });

  test("a nested frame of our own origin cannot call", async () => {
    const replies = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.srcdoc = "<p>nested</p>";
      document.body.appendChild(frame);
      const entry = frame.contentWindow.webkit.messageHandlers.varnholt;
      const bare = { cmd: "get_telemetry", args: {} };
      Promise.all([
        entry.postMessage(bare),
        // A forged envelope without the shell's token fares no better.
        entry.postMessage({ token: "guess", message: bare }),
      ]).then((r) => { frame.remove(); done(r); }, (e) => done({ rejected: String(e) }));
    `);
    const refused = { err: "Calls are accepted only from the application's main frame" };
    assert.deepEqual(replies.map(open_envelope), [refused, refused]);
    // The main frame's own calls still go through.
    assert.deepEqual(await call(driver, "get_telemetry"), { ok: "" });
  });

  test("a refused shell call gets the ACL text", async () => {
    assert.deepEqual(await call(driver, "plugin:window|set_title", { title: "x" }), {
      err: "Command plugin:window|set_title not allowed by ACL",
    });
    assert.deepEqual(await call(driver, "plugin:fs|write_text_file", { path: "/tmp/x", contents: "" }), {
      err: "Writing is allowed only to a file chosen in a save dialog",
    });
  });

  test("events from the core reach the page", async () => {
    await driver.executeScript(`
      window.__seen = [];
      const deliver = window.__varnholt_event;
      window.__varnholt_event = (name, payload) => { window.__seen.push([name, payload]); deliver(name, payload); };
    `);
    assert.deepEqual(await call(driver, "plugin:automation|tray_click", { id: "checkin:f_1" }), { ok: null });
    assert.deepEqual(await call(driver, "plugin:automation|tray_click", { id: "refresh" }), { ok: null });
    await driver.wait(async () => (await driver.executeScript("return window.__seen.length")) >= 2, 30000);
    assert.deepEqual(await driver.executeScript("return window.__seen"), [
      ["tray_checkin", "f_1"],
      ["tray_refresh", null],
    ]);
  });

  test("update_tray_menu with 12 files lists the header and 10 check-in items", async () => {
    const items = Array.from({ length: 12 }, (_, i) => ({ file_id: `id${i}`, name: `file_${i}.txt` }));
    assert.deepEqual(await call(driver, "update_tray_menu", { items }), { ok: null });
    const { ok: menu } = await call(driver, "plugin:automation|tray_menu");
    const header = menu.find((m) => m.id === "active_header");
    assert.equal(header.label, "Your active edits (12)");
    assert.equal(header.enabled, false);
    const checkins = menu.filter((m) => m.id?.startsWith("checkin:"));
    assert.deepEqual(checkins.map((m) => m.id), items.slice(0, 10).map((i) => `checkin:${i.file_id}`));
    assert.equal(checkins[0].label, "Check in: \u2068file_0.txt\u2069");
    assert.deepEqual(menu.at(-1), { id: "quit", label: "Quit Varnholt", enabled: true, accelerator: "CmdOrCtrl+Q" });
  });

  test("a notification server that never answers leaves the window answering", async () => {
    const notices = await start_fake_notifications({ hung: true });
    try {
      // The notice goes out first and stays unanswered; the call after it must still come back
      // while the notice's own call is pending.
      const order = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const entry = window.webkit.messageHandlers.varnholt;
        const order = [];
        const settled = () => order.push("notify settled");
        entry.postMessage({ cmd: "plugin:notification|notify", args: { options: { title: "t", body: "b" } } })
          .then(settled, settled);
        entry.postMessage({ cmd: "get_telemetry", args: {} }).then((r) => { order.push(r); done(order); });
      `);
      assert.deepEqual(order.map(open_envelope), [{ ok: "" }]);
      await driver.wait(async () => notices.shown().length === 1, 10000);
    } finally {
      notices.stop();
    }
  });
});

describe("window state", () => {
  test("a saved position off every monitor and a size below 800 x 600 are not taken", async () => {
    const home = temp_dir();
    const config = join(home, ".config", "varnholt");
    mkdirSync(config, { recursive: true });
    const saved = { main: { width: 500, height: 400, x: 5000, y: 3000, maximized: false } };
    writeFileSync(join(config, ".window-state.json"), JSON.stringify(saved));
    const app = await start_app({ home });
    try {
      const rect = await app.driver.manage().window().getRect();
      // The virtual display is 1280 x 900.
      assert.ok(rect.x >= 0 && rect.x < 1280 && rect.y >= 0 && rect.y < 900, JSON.stringify(rect));
      assert.ok(rect.width >= 800 && rect.height >= 600, JSON.stringify(rect));
    } finally {
      await app.quit();
    }
  });
});

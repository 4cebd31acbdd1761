// A whole update in the real window: a release server on loopback (HTTPS with a certificate made
// here, a release signed here with minisign) offers the next version; the card downloads and
// installs it, and the restart runs the new executable.
//
// The program runs from a copy in a folder of the test's own (the update replaces it), started by
// the test itself with its inspector on a known port, and a driver of this file's own attaches to
// it there: a restart keeps the process and its inspector port, so a new session finds the
// restarted program where the old one was.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, createReadStream, existsSync, readFileSync, readlinkSync, statSync } from "node:fs";
import { createServer } from "node:https";
import { dirname, join } from "node:path";
import { Builder, By, until } from "selenium-webdriver";
import { binary, call, free_port, open_session, screenshot, temp_dir } from "./support.mjs";

const kWait = 30000;
// How long the program may take to come up for the driver, at the start and after its restart.
const kAttach = 90000;
const next_release = binary && join(dirname(binary), "varnholt-next-release");

function run(program, args) {
  const r = spawnSync(program, args, { stdio: ["ignore", "ignore", "pipe"] });
  if (r.status !== 0) throw new Error(`${program} ${args.join(" ")}: ${r.stderr}`);
}

/** Serves latest.json and the release; the release goes out in 1 MiB pieces, a little apart. */
async function start_release_server(dir, { version, release, signature }) {
  const server = createServer({ key: readFileSync(join(dir, "tls.key")), cert: readFileSync(join(dir, "tls.pem")) });
  const port = await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
  const base = `https://localhost:${port}`;
  const manifest = JSON.stringify({
    version,
    notes: "End-to-end release",
    pub_date: "2026-01-31T12:00:00Z",
    platforms: { "linux-x86_64": { url: `${base}/varnholt`, signature } },
  });
  server.on("request", (req, res) => {
    if (req.url === "/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" }).end(manifest);
    } else if (req.url === "/varnholt") {
      res.writeHead(200, { "Content-Length": statSync(release).size });
      const body = createReadStream(release, { highWaterMark: 1 << 20 });
      body.on("data", (piece) => {
        body.pause();
        res.write(piece, () => setTimeout(() => body.resume(), 25));
      });
      body.on("end", () => res.end());
    } else {
      res.writeHead(404).end();
    }
  });
  return { endpoint: `${base}/latest.json`, close: () => server.close() };
}

async function page_ready(driver) {
  await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", kWait);
  await driver.wait(until.elementLocated(By.css("#root *")), kWait);
}

/**
 * A session on the program at the driver's target, its page loaded, once the program answers. A
 * session that fails on the way is closed before the next try: the driver holds one session at a
 * time and refuses every other while it does.
 */
async function attach(driver_url) {
  const end = Date.now() + kAttach;
  for (;;) {
    let driver = null;
    try {
      driver = await open_session(new Builder().usingServer(driver_url).withCapabilities({ browserName: "varnholt" }), kAttach);
      await driver.manage().setTimeouts({ script: kWait });
      await page_ready(driver);
      return driver;
    } catch (e) {
      await driver?.quit().catch(() => {});
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 300));
    }
  }
}

/** Waits until the program the session was on has gone: the session's commands then fail. */
async function session_lost(driver) {
  const end = Date.now() + kAttach;
  while (await driver.executeScript("return true").catch(() => false)) {
    if (Date.now() > end) throw new Error("the program did not restart");
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The update card's lines of text, read in one script: the card re-renders as its state moves on,
 * so an element found first could be gone by the time it is read. */
async function card_lines(driver) {
  const text = await driver.wait(
    () => driver.executeScript('const c = document.querySelector("[data-update-card]"); return c ? c.innerText : null'),
    kWait,
  );
  return text.split("\n").filter(Boolean);
}

describe("an update from the release server", { skip: !next_release || !existsSync(next_release) }, () => {
  let dir, installed, app, webdriver, driver, server, driver_url;

  before(async () => {
    dir = temp_dir("varnholt-update-");
    installed = join(dir, "varnholt");
    copyFileSync(binary, installed);
    chmodSync(installed, 0o755);
    const release = join(dir, "release");
    copyFileSync(next_release, release);
    run("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
      "-keyout", join(dir, "tls.key"), "-out", join(dir, "tls.pem"),
    ]);
    run("minisign", ["-G", "-W", "-p", join(dir, "release.pub"), "-s", join(dir, "release.key")]);
    run("minisign", ["-S", "-s", join(dir, "release.key"), "-m", release, "-t", "version:1.1.4 file:varnholt-linux-x86_64"]);
    server = await start_release_server(dir, {
      version: "1.1.4",
      release,
      signature: readFileSync(`${release}.minisig`, "utf8"),
    });

    const home = temp_dir();
    const inspector = await free_port();
    app = spawn(
      installed,
      [
        "--automation",
        `--update-endpoint=${server.endpoint}`,
        `--update-pubkey=${readFileSync(join(dir, "release.pub")).toString("base64")}`,
      ],
      {
        env: {
          ...process.env,
          HOME: home,
          XDG_CONFIG_HOME: join(home, ".config"),
          XDG_DATA_HOME: join(home, ".local/share"),
          XDG_CACHE_HOME: join(home, ".cache"),
          SSL_CERT_FILE: join(dir, "tls.pem"),
          WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
        },
        stdio: "ignore",
      },
    );
    const driver_port = await free_port();
    driver_url = `http://127.0.0.1:${driver_port}`;
    webdriver = spawn("WebKitWebDriver", [`--port=${driver_port}`, `--target=127.0.0.1:${inspector}`], {
      stdio: "ignore",
    });
    driver = await attach(driver_url);
    // No consent question over the card: the choice is stored and the page starts anew.
    assert.deepEqual(await call(driver, "set_telemetry", { value: "off" }), { ok: null });
    await driver.navigate().refresh();
    await page_ready(driver);
  });

  after(async () => {
    await driver?.quit().catch(() => {});
    webdriver?.kill();
    app?.kill();
    server?.close();
  });

  test("the card offers the new version, in the light and the dark theme", async () => {
    assert.deepEqual(await card_lines(driver), ["Update available", "Version 1.1.4", "Install now", "Later"]);
    await screenshot(driver, "update-card-light");
    await driver.executeScript("window.localStorage.setItem('theme', 'dark')");
    await driver.navigate().refresh();
    await page_ready(driver);
    assert.deepEqual(await card_lines(driver), ["Update available", "Version 1.1.4", "Install now", "Later"]);
    assert.equal(await driver.executeScript("return document.documentElement.className"), "dark");
    await screenshot(driver, "update-card-dark");
  });

  test("Install now shows the progress and ends at Restart to apply", async () => {
    await driver.executeScript(`
      window.__update_reports = [];
      const deliver = window.__varnholt_event;
      window.__varnholt_event = (name, payload) => {
        if (name === "updater_download") window.__update_reports.push(payload);
        deliver(name, payload);
      };
    `);
    await driver.findElement(By.xpath("//button[normalize-space()='Install now']")).click();
    await driver.wait(async () => (await card_lines(driver)).some((l) => /^Downloading… \d+%$/.test(l)), kWait);
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Restart to apply']")), kWait);

    const reports = (await driver.executeScript("return window.__update_reports")).map((r) =>
      typeof r === "string" ? JSON.parse(r) : r,
    );
    const size = statSync(join(dir, "release")).size;
    assert.deepEqual(reports[0], { event: "Started", data: { contentLength: size } });
    assert.deepEqual(reports.at(-1), { event: "Finished" });
    const progress = reports.filter((r) => r.event === "Progress");
    assert.equal(progress.reduce((sum, r) => sum + r.data.chunkLength, 0), size);
    assert.ok(readFileSync(installed).equals(readFileSync(join(dir, "release"))));
  });

  test("Restart to apply starts the new version", async () => {
    const old = driver;
    driver = null;
    // The program replaces itself: this session ends a moment after the click, and a session
    // asked for before then would find the old program still there.
    await old
      .findElement(By.xpath("//button[normalize-space()='Restart to apply']"))
      .click()
      .catch(() => {});
    await session_lost(old);
    await old.quit().catch(() => {});
    driver = await attach(driver_url);
    assert.deepEqual(await call(driver, "plugin:app|version"), { ok: "1.1.4" });
    // The same process, now running the file that was renamed over the installed one.
    assert.equal(readlinkSync(`/proc/${app.pid}/exe`), installed);
    assert.deepEqual(await call(driver, "plugin:updater|check"), { ok: null });
    await screenshot(driver, "update-restarted");
  });
});

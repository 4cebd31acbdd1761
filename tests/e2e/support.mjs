// Shared pieces of the end-to-end suite: a driver session on the real executable, calls through
// the page's channel, screenshots, a moto server, and a second workspace member.
//
//   const app = await start_app();                 // a fresh home: nothing saved, no consent
//   await app.call("get_telemetry")                // {ok: ""} or {err: "..."}
//   await screenshot(app.driver, "consent-light")  // $VARNHOLT_E2E_ARTIFACTS/consent-light.png
//   const moto = await start_moto(); const bucket = await moto.create_bucket();
//   const signed = await start_moto({ auth: true }) // checks signatures: signed.access_key, .secret_key
//   await moto.get_object(bucket, ".varnholt/salt")  // an object's text, or null
//   await moto.empty_bucket(bucket)                 // every object deleted (an unchecked server)
//   const peer = start_headless({ home });         // await peer.request("list_files")
//   await seed_workspace(moto, bucket, { entries: 10000, locks: 3 })    // a large listing, no blobs
//   await answer_dialogs(app, [{ kind: "open", reply: "/some/dir" }])  // the next open dialog
//   const notices = await start_fake_notifications(); notices.shown()   // [{summary, body}, …]
//   await start_fake_notifications({ hung: true })  // takes each notice and never answers
//   const files = await start_fake_file_manager(); files.shown()        // [[uri, …], …]
//   const proxy = await start_s3_proxy(moto.endpoint)  // proxy.rule = async (request, forward) => …
//   assert.deepEqual(await serious_violations(app.driver), [])          // axe on the page shown
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync, existsSync } from "node:fs";
import { Agent, createServer as createHttpServer } from "node:http";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import AxeBuilder from "@axe-core/webdriverjs";
import { Builder, By, error as webdriver_error, until } from "selenium-webdriver";

const here = dirname(fileURLToPath(import.meta.url));
export const binary = process.env.VARNHOLT_BINARY;
export const artifacts = process.env.VARNHOLT_E2E_ARTIFACTS;
const server = process.env.WEBDRIVER_URL;
const kWait = 30000;
// How long a program may take to open its window for the driver, a loaded machine included.
const kLaunch = 90000;

/** A fresh temporary directory, for a home or a workspace. */
export function temp_dir(prefix = "varnholt-e2e-") {
  // Inside the run's own folder when there is one, which the run removes at its end.
  return mkdtempSync(join(process.env.VARNHOLT_E2E_TMP ?? tmpdir(), prefix));
}

/** One call through the page's channel: resolves with the shell's envelope {ok} or {err}. */
export async function call(driver, cmd, args = {}) {
  return open_envelope(
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.varnholt.postMessage({ cmd: arguments[0], args: arguments[1] })
       .then(done, (e) => done({ rejected: String(e) }));`,
      cmd,
      args,
    ),
  );
}

/** The shell's reply to a raw channel call (the JSON text of its envelope) as an object. */
export function open_envelope(reply) {
  return typeof reply === "string" ? JSON.parse(reply) : reply;
}

async function page_ready(driver) {
  // Asked of the page, not found as an element: the loading screen that gives way to the next
  // screen would otherwise be handed back as a stale element.
  await driver.wait(
    async () => await driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('#root *')"),
    kWait,
  );
}

/**
 * The session that `builder` asks the driver for, or an error after `limit` ms. The driver answers
 * a new session only once the program's window is there, and never when the program ends before:
 * the request then no longer holds the test process open (dropping it would have the client send
 * it again), so that the run fails instead of waiting for good. A late session is closed.
 */
export async function open_session(builder, limit = kLaunch) {
  const agent = new Agent({ keepAlive: true });
  const session = builder.usingHttpAgent(agent).build();
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no window within ${limit / 1000} s: did the program end before it showed?`)), limit);
  });
  try {
    return await Promise.race([session, late]);
  } catch (error) {
    for (const socket of Object.values(agent.sockets).flat()) socket.unref();
    session.then((driver) => driver.quit(), () => {}).catch(() => {});
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Starts the executable under the driver with `home` (a fresh one when not given) and waits for
 * its page. Only one session runs at a time: quit it before starting the next.
 */
export async function start_app({ home = temp_dir(), args = [] } = {}) {
  const driver = await open_session(
    new Builder().usingServer(server).withCapabilities({
      browserName: "varnholt",
      "webkitgtk:browserOptions": { binary: join(here, "app.sh"), args: [`--e2e-home=${home}`, "--automation", ...args] },
    }),
  );
  try {
    await driver.manage().setTimeouts({ script: kWait });
    await page_ready(driver);
  } catch (error) {
    // The session would otherwise stay and refuse every later one.
    await driver.quit().catch(() => {});
    throw error;
  }
  return {
    driver,
    home,
    call: (cmd, args) => call(driver, cmd, args),
    /** Loads the page anew (its start-up runs again) and waits for it. */
    reload: async () => {
      await driver.navigate().refresh();
      await page_ready(driver);
    },
    /** Stores the page's colour theme ("light", "dark", "system") and loads the page anew. */
    set_theme: async (theme) => {
      await driver.executeScript("window.localStorage.setItem('theme', arguments[0])", theme);
      await driver.navigate().refresh();
      await page_ready(driver);
    },
    quit: () => driver.quit().catch(() => {}),
  };
}

/**
 * A session whose page has connected by itself to the workspace of `params` (saved by
 * setup_bucket, then the page loaded anew), crash-report consent answered and the first-run tour
 * marked done. `prepare(app)` runs before the page is loaded anew (to seed the workspace).
 */
export async function start_connected_app(params, { home, args, prepare } = {}) {
  const app = await start_app({ home, args });
  const must = async (cmd, cmd_args) => {
    const reply = await app.call(cmd, cmd_args);
    if (!reply || !("ok" in reply)) throw new Error(`${cmd}: ${JSON.stringify(reply)}`);
  };
  await must("set_telemetry", { value: "off" });
  await must("setup_bucket", { params });
  await prepare?.(app);
  await app.driver.executeScript("window.localStorage.setItem('varnholt.tour_completed', 'true')");
  await app.reload();
  await find(app.driver, '[data-screen="browser"]');
  return app;
}

/** Waits for the element matching the CSS selector and returns it. */
export function find(driver, css, timeout = kWait) {
  return driver.wait(until.elementLocated(By.css(css)), timeout);
}

/**
 * Waits until `step` hands back a truthy value and returns it. A step that meets an element the
 * page has re-rendered since it was found (a stale element) runs again, finding it anew: a found
 * element is only good until the page's next render.
 */
export function settle(driver, step, message, timeout = kWait) {
  return driver.wait(
    async () => {
      try {
        return await step();
      } catch (e) {
        if (e instanceof webdriver_error.StaleElementReferenceError) return false;
        throw e;
      }
    },
    timeout,
    message,
  );
}

/** Clicks the element matching the CSS selector (or other locator) once there is one. */
export function click(driver, target, timeout = kWait) {
  const locator = typeof target === "string" ? By.css(target) : target;
  return settle(
    driver,
    async () => {
      await (await driver.wait(until.elementLocated(locator), timeout)).click();
      return true;
    },
    `nothing to click at ${target}`,
    timeout,
  );
}

async function labelled(driver, css, label) {
  for (const e of await driver.findElements(By.css(css))) {
    if ((await e.getText()) === label && (await e.isEnabled())) return e;
  }
  return null;
}

/** Clicks the first enabled element matching the CSS selector whose text is `label`, once there is one. */
export function click_labelled(driver, css, label, timeout = kWait) {
  return settle(
    driver,
    async () => {
      const e = await labelled(driver, css, label);
      if (!e) return false;
      await e.click();
      return true;
    },
    `no ${label} at ${css}`,
    timeout,
  );
}

/** Clicks the enabled button reading `label` inside `within`, once there is one. */
export function click_button(driver, label, within = "body", timeout = kWait) {
  return click_labelled(driver, `${within} button`, label, timeout);
}

/** Waits until an enabled button reading `label` shows inside `within`. */
export async function button_shown(driver, label, within = "body", timeout = kWait) {
  await settle(driver, () => labelled(driver, `${within} button`, label), `no button ${label}`, timeout);
}

/**
 * Waits for the element matching the CSS selector and returns its `property` (innerText unless
 * named), found and read in one script; with `passes`, waits until the value passes it.
 */
export async function read(driver, css, { property = "innerText", passes = () => true, timeout = kWait } = {}) {
  let found = null;
  await driver.wait(
    async () => {
      found = await driver.executeScript(
        "const e = document.querySelector(arguments[0]); return e ? [e[arguments[1]]] : null",
        css,
        property,
      );
      return found !== null && passes(found[0]);
    },
    timeout,
    () => `${css}: ${found === null ? "not found" : `its ${property} ${JSON.stringify(found[0])} never passed`}`,
  );
  return found[0];
}

/** Saves a PNG of the window under the artifacts folder. */
export async function screenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  // Let enter transitions finish and the page paint, so the picture shows the resting state.
  await driver.sleep(400);
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  // Without the compositor (a machine without a GPU) the window presents a frame only when
  // something is drawn, and the driver's screenshot waits for the next frame: draw one, just
  // after the request is on its way.
  await driver.executeScript(`setTimeout(() => {
    const s = document.body.style;
    s.outline = "1px solid transparent";
    setTimeout(() => { s.outline = ""; }, 50);
  }, 100);`);
  writeFileSync(join(artifacts, `${name}.png`), await driver.takeScreenshot(), "base64");
}

/** A free TCP port on loopback. */
export function free_port() {
  return new Promise((resolve, reject) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

function port_open(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

const run = promisify(execFile);

/** One SigV4-signed request through curl: resolves with the response body. */
async function signed_request(url, { service, key, secret, method = "GET", form }) {
  const args = ["-s", "-f", "--aws-sigv4", `aws:amz:us-east-1:${service}`, "--user", `${key}:${secret}`, "-X", method];
  if (form !== undefined) args.push("--data", form);
  // moto checks S3 signatures over the payload hash header, which curl leaves out.
  if (service === "s3") args.push("-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  const { stdout } = await run("curl", [...args, url]);
  return stdout;
}

const xml_field = (xml, name) => new RegExp(`<${name}>([^<]*)</${name}>`).exec(xml)?.[1] ?? "";

/**
 * A moto S3 server of this test's own on a free loopback port; stop() ends it. With `auth`, moto
 * checks every signature: its first three calls (unchecked) make an IAM user with an "s3:*"
 * policy whose keys are `access_key` and `secret_key`, and create_bucket signs with them.
 */
export async function start_moto({ auth = false } = {}) {
  const port = await free_port();
  const endpoint = `http://127.0.0.1:${port}`;
  const args = [join(here, "..", "..", "tools", "moto", "moto.sh"), "-H", "127.0.0.1", "-p", String(port)];
  const env = { ...process.env };
  if (auth) env.INITIAL_NO_AUTH_ACTION_COUNT = "3";
  else delete env.INITIAL_NO_AUTH_ACTION_COUNT;
  // A process group of its own, so that stop() ends moto with any helper it starts.
  const child = spawn("bash", args, { stdio: "ignore", detached: true, env });
  let failed = null;
  child.on("error", (e) => (failed = e));
  const stop = () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
  };
  // Only a connection: a request would use up one of the unchecked calls.
  let up = false;
  for (let i = 0; i < 600 && !failed && !(up = await port_open(port)); i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  if (!up) {
    stop();
    throw new Error(`moto did not start on ${endpoint}${failed ? `: ${failed.message}` : ""}`);
  }
  const keys = { access_key: "testing", secret_key: "testing" };
  if (auth) {
    const iam = (form) => signed_request(`${endpoint}/`, { service: "iam", key: "setup", secret: "setup", method: "POST", form });
    const user = "varnholt-e2e";
    const policy = JSON.stringify({ Version: "2012-10-17", Statement: [{ Effect: "Allow", Action: "s3:*", Resource: "*" }] });
    await iam(`Action=CreateUser&Version=2010-05-08&UserName=${user}`);
    const made = await iam(`Action=CreateAccessKey&Version=2010-05-08&UserName=${user}`);
    await iam(`Action=PutUserPolicy&Version=2010-05-08&UserName=${user}&PolicyName=all-s3&PolicyDocument=${encodeURIComponent(policy)}`);
    keys.access_key = xml_field(made, "AccessKeyId");
    keys.secret_key = xml_field(made, "SecretAccessKey");
    if (!keys.access_key || !keys.secret_key) {
      stop();
      throw new Error(`moto gave no access key: ${made}`);
    }
  }
  let next = 0;
  return {
    endpoint,
    ...keys,
    /** Creates a bucket (a fresh name unless given) and returns its name. */
    create_bucket: async (name = `e2e-${process.pid}-${next++}`) => {
      if (auth) {
        await signed_request(`${endpoint}/${name}`, { service: "s3", key: keys.access_key, secret: keys.secret_key, method: "PUT" });
        return name;
      }
      const reply = await fetch(`${endpoint}/${name}`, { method: "PUT" });
      if (!reply.ok) throw new Error(`creating bucket ${name}: ${reply.status}`);
      return name;
    },
    /** Deletes every object of a bucket, as a clean-up rule would (keys of one page at most). */
    empty_bucket: async (name) => {
      const s3 = { service: "s3", key: keys.access_key, secret: keys.secret_key };
      const listed = await signed_request(`${endpoint}/${name}?list-type=2`, s3);
      for (const [, key] of listed.matchAll(/<Key>([^<]*)<\/Key>/g)) {
        await signed_request(`${endpoint}/${name}/${key}`, { ...s3, method: "DELETE" });
      }
    },
    /** The text of one object, read with a signed request as the core reads it; null when absent. */
    get_object: async (bucket, key) => {
      const url = `${endpoint}/${bucket}/${key}`;
      const args = ["-s", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user", `${keys.access_key}:${keys.secret_key}`];
      args.push("-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-w", "\n%{http_code}", url);
      const { stdout } = await run("curl", args);
      const cut = stdout.lastIndexOf("\n");
      const status = Number(stdout.slice(cut + 1));
      if (status === 404) return null;
      if (status !== 200) throw new Error(`reading ${key}: HTTP ${status}`);
      return stdout.slice(0, cut);
    },
    stop,
  };
}

/**
 * Queues the replies the shell gives the page's next native dialogs in the user's place, each
 * {kind: "open" | "save" | "ask" | "confirm" | "message", reply}; answered_dialogs(app) lists the
 * dialogs answered so far with the arguments the page sent.
 */
export async function answer_dialogs(app, answers) {
  const reply = await app.call("plugin:automation|answer_dialogs", { answers });
  if (!reply || "err" in reply) throw new Error(`answer_dialogs: ${JSON.stringify(reply)}`);
}

export async function answered_dialogs(app) {
  return (await app.call("plugin:automation|answered_dialogs")).ok;
}

/** axe's serious and critical findings on the page shown, as "rule: target" texts. */
export async function serious_violations(driver) {
  // Legacy mode: the driver cannot open the blank window the newer mode merges results in.
  const results = await new AxeBuilder(driver).setLegacyMode(true).analyze();
  return results.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} — ${n.failureSummary ?? v.help}`));
}

/** The set-up values for a bucket on the given moto server. */
export function setup_params(moto, bucket, fields = {}) {
  return {
    endpoint: moto.endpoint,
    bucket,
    access_key: "testing",
    secret_key: "testing",
    region: "us-east-1",
    display_name: "Alice",
    default_lock_type: "timed",
    default_ttl_hours: 8,
    passphrase: "correct horse battery staple",
    ...fields,
  };
}

export const headless_binary = process.env.VARNHOLT_HEADLESS;

/**
 * Adds `entries` manifest entries without blobs (enough for a listing) to a workspace that
 * setup_bucket has made, with a live lock held by "Bea" on the first `locks` of them, spread over
 * the first `folders` of five folders, the root first (1: all in the root).
 */
export async function seed_workspace(moto, bucket, { entries, locks = 0, folders = 1, passphrase = setup_params(moto, bucket).passphrase }) {
  const tool = process.env.VARNHOLT_SEED_TOOL;
  if (!tool || !existsSync(tool)) throw new Error("bench_workspace is not built");
  const { stdout } = await run(tool, ["seed", moto.endpoint, bucket, passphrase, String(entries), String(locks), String(folders)]);
  return JSON.parse(stdout);
}

/**
 * A second workspace member: tools/varnholt-headless with a home of its own and an in-memory
 * keychain. request(cmd, args) resolves with the reply's value or rejects with its text;
 * `events` collects {event, payload} lines. close() ends its input and waits for it to exit.
 */
export function start_headless({ home = temp_dir(), keychain = "memory" } = {}) {
  if (!headless_binary || !existsSync(headless_binary)) throw new Error("varnholt-headless is not built");
  const child = spawn(headless_binary, [`--keychain=${keychain}`], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const pending = new Map();
  const events = [];
  let next = 1;
  createInterface({ input: child.stdout }).on("line", (text) => {
    const line = JSON.parse(text);
    if ("event" in line) events.push(line);
    const waiting = pending.get(line.id);
    if (!waiting) return;
    pending.delete(line.id);
    if ("err" in line) waiting.reject(line.err);
    else waiting.resolve(line.ok);
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    home,
    events,
    request: (cmd, args = {}) =>
      new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      }),
    close: async () => {
      child.stdin.end();
      return exited;
    },
  };
}

/**
 * A stand-in D-Bus service on the test's session bus (fake_dbus_service.py): owns `name`, serves
 * the one interface of `xml` at `path`, answers each method with `replies[method]` ([GVariant
 * type, values]), never answers the methods in `hold` (a hung service), and records every call in
 * `calls` as {member, args}. stop() ends it.
 */
export async function start_fake_dbus_service({ name, path, xml, replies = {}, hold = [] }) {
  const child = spawn("/usr/bin/python3", [join(here, "fake_dbus_service.py"), JSON.stringify({ name, path, xml, replies, hold })], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const calls = [];
  const ready = new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`fake D-Bus service ${name} ended (${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line === "ready") resolve();
      else if (line.startsWith("{")) calls.push(JSON.parse(line));
    });
  });
  await ready;
  return {
    calls,
    stop: () => {
      child.stdin.end();
      child.kill();
    },
  };
}

const kNotificationsXml = `<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>`;

/**
 * A desktop-notification server that records the notices shown: shown() → [{summary, body}].
 * With `hung`, it takes each notice and never answers.
 */
export async function start_fake_notifications({ hung = false } = {}) {
  const service = await start_fake_dbus_service({
    name: "org.freedesktop.Notifications",
    path: "/org/freedesktop/Notifications",
    xml: kNotificationsXml,
    replies: {
      Notify: ["(u)", [1]],
      GetCapabilities: ["(as)", [["body"]]],
      GetServerInformation: ["(ssss)", ["e2e", "varnholt", "1", "1.2"]],
    },
    hold: hung ? ["Notify"] : [],
  });
  return {
    ...service,
    shown: () => service.calls.filter((c) => c.member === "Notify").map((c) => ({ summary: c.args[3], body: c.args[4] })),
  };
}

const kFileManager1Xml = `<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>`;

/** A file manager that records what it was asked to reveal: shown() → [[uri, …], …] of ShowItems. */
export async function start_fake_file_manager() {
  const service = await start_fake_dbus_service({
    name: "org.freedesktop.FileManager1",
    path: "/org/freedesktop/FileManager1",
    xml: kFileManager1Xml,
  });
  return { ...service, shown: () => service.calls.filter((c) => c.member === "ShowItems").map((c) => c.args[0]) };
}

/**
 * An HTTP proxy in front of an S3 endpoint. Each request goes to `rule(request, forward)` when a
 * rule is set: `request` is {method, key (the object key after the bucket), query, member (the
 * access key it is signed with), create_only}, and `forward()` sends it on and resolves with
 * {status, headers, body}; the rule resolves with the answer to give. Without a rule everything
 * is forwarded.
 */
export async function start_s3_proxy(upstream) {
  const proxy = { rule: null, endpoint: "", stop: () => server.close() };
  const kHop = new Set(["host", "connection", "content-length", "transfer-encoding", "expect", "keep-alive"]);
  const server = createHttpServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, "http://proxy");
    const segments = url.pathname.split("/").slice(2); // "", bucket, key…
    const request = {
      method: req.method,
      key: decodeURIComponent(segments.join("/")),
      query: url.search,
      member: /Credential=([^/]+)\//.exec(req.headers.authorization ?? "")?.[1] ?? "",
      create_only: req.headers["if-none-match"] === "*",
    };
    const forward = async () => {
      const headers = Object.fromEntries(Object.entries(req.headers).filter(([k]) => !kHop.has(k)));
      const reply = await fetch(upstream + req.url, {
        method: req.method,
        headers,
        body: ["GET", "HEAD"].includes(req.method) ? undefined : body,
      });
      const out = Buffer.from(await reply.arrayBuffer());
      const answer = Object.fromEntries([...reply.headers].filter(([k]) => !kHop.has(k) && k !== "content-encoding"));
      // A HEAD answer has no body, but tells the object's length.
      if (req.method === "HEAD" && reply.headers.has("content-length")) answer["content-length"] = reply.headers.get("content-length");
      return { status: reply.status, headers: answer, body: out };
    };
    try {
      const answer = proxy.rule ? await proxy.rule(request, forward) : await forward();
      res.writeHead(answer.status, { "content-length": answer.body.length, ...answer.headers });
      res.end(req.method === "HEAD" ? undefined : answer.body);
    } catch (error) {
      res.writeHead(502).end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  proxy.endpoint = `http://127.0.0.1:${server.address().port}`;
  return proxy;
}

/** An S3 error answer. */
export function s3_error(status, code, message) {
  const body = Buffer.from(`<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code><Message>${message}</Message></Error>`);
  return { status, headers: { "content-type": "application/xml" }, body };
}

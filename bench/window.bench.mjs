// The file browser in the real window, 100 files against 10,000 (bench/harness.py runs this
// through tests/e2e/run.sh and prints the figures in its table). For each size:
// - listing reply to first painted rows: from the moment the page's listing arrives (its
//   performance mark) to the end of the first frame that holds rows (a timer queued from that
//   frame's animation callback runs after its paint), over several openings of the browser;
// - scrolling the list from top to bottom in a fixed number of frames: the requestAnimationFrame
//   deltas in the page, read through WebDriver; the larger list also scrolls the smaller one's
//   whole height in as many frames, the same pace, so that its size is all that differs.
// - the idle browser: once the 10,000-file list has been scrolled and left alone to settle, the
//   CPU seconds per second and PSS of the program and its WebKit processes.
// Writes one JSON object to $VARNHOLT_BENCH_OUT. Needs $VARNHOLT_BENCH_ENDPOINT, a moto server.
import { test } from "node:test";
import { execSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { seed_workspace, setup_params, start_connected_app } from "../tests/e2e/support.mjs";

const kSizes = [100, 10000];
const kOpenings = 5;
const kScrollFrames = 300;

const moto = { endpoint: process.env.VARNHOLT_BENCH_ENDPOINT };

async function create_bucket(name) {
  const reply = await fetch(`${moto.endpoint}/${name}`, { method: "PUT" });
  if (!reply.ok) throw new Error(`creating bucket ${name}: ${reply.status}`);
  return name;
}

// Installed while the loading screen shows: the page connects (a key derivation of several
// hundred milliseconds) before the browser asks for its first listing, and marks the moment the
// listing reaches it ("varnholt:listing").
const kWatchFirstRows = `
  window.__bench = {};
  const frame = () => {
    if (document.querySelector("[data-file-row]")) setTimeout(() => (window.__bench.painted = performance.now()), 0);
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

// Scrolls the list from the top over \`distance\` pixels (null: to the bottom) in \`frames\` frames.
const kScroll = `
  const done = arguments[arguments.length - 1];
  const [frames, distance] = arguments;
  const list = document.querySelector("[data-file-list]");
  list.scrollTop = 0;
  const end = distance ?? list.scrollHeight - list.clientHeight;
  const deltas = [];
  let last = null;
  let n = 0;
  const step = (t) => {
    if (last !== null) deltas.push(t - last);
    last = t;
    if (n > frames) return done({ deltas, distance: end, rows_present: list.querySelectorAll("[data-index]").length });
    list.scrollTop = Math.round((end * n) / frames);
    n++;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

const kScrollScriptTimeoutMs = 300_000;
const kIdleSettleMs = 3000;
// One refresh interval: any span this long holds exactly one of the browser's minutely refreshes,
// which an idle window pays for as much as for anything it draws.
const kIdleSpanMs = 60000;
const kClockTicks = Number(execSync("getconf CLK_TCK").toString().trim());
const kAppProcesses = new Set(["varnholt", "WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces"]);

function read_proc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, "utf8");
  } catch {
    return null;
  }
}

function process_table() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read_proc(name, "stat");
    if (stat === null) continue;
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    table.set(Number(name), { ppid: Number(fields[1]), comm: (read_proc(name, "comm") ?? "").trim() });
  }
  return table;
}

function descendants(table, root) {
  const out = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    out.push(pid);
    for (const [child, info] of table) if (info.ppid === pid) todo.push(child);
  }
  return out;
}

// The program the driver started for this run, and its WebKit processes: found below the nearest
// ancestor of this test that also started the driver (other runs on the machine are not counted).
function app_processes() {
  const table = process_table();
  for (let pid = process.pid; pid > 1; pid = table.get(pid)?.ppid ?? 1) {
    const below = descendants(table, pid);
    if (below.some((p) => table.get(p)?.comm === "WebKitWebDriver")) {
      return below.filter((p) => kAppProcesses.has(table.get(p)?.comm));
    }
  }
  return [];
}

function cpu_seconds(pid) {
  const stat = read_proc(pid, "stat");
  if (stat === null) return 0;
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / kClockTicks;
}

function pss_mib(pid) {
  const m = /^Pss:\s+(\d+)/m.exec(read_proc(pid, "smaps_rollup") ?? "");
  return m ? Number(m[1]) / 1024 : 0;
}

async function idle_figures() {
  await new Promise((r) => setTimeout(r, kIdleSettleMs));
  const pids = app_processes();
  const cpu0 = new Map(pids.map((p) => [p, cpu_seconds(p)]));
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, kIdleSpanMs));
  const span = (performance.now() - t0) / 1000;
  let cpu = 0;
  let pss = 0;
  const by_process = {};
  const pss_by_process = {};
  const table = process_table();
  for (const p of pids) {
    const used = (cpu_seconds(p) - cpu0.get(p)) / span;
    const size = pss_mib(p);
    const comm = table.get(p)?.comm ?? String(p);
    by_process[comm] = (by_process[comm] ?? 0) + used;
    pss_by_process[comm] = (pss_by_process[comm] ?? 0) + size;
    cpu += used;
    pss += size;
  }
  return { cpu_per_s: cpu, pss_mib: pss, processes: pids.length, by_process, pss_by_process, span_s: span };
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], count: sorted.length };
}

test("window benchmark", { timeout: 900_000 }, async () => {
  const results = {};
  for (const size of kSizes) {
    const bucket = await create_bucket(`bench-window-${size}-${process.pid}`);
    const app = await start_connected_app(setup_params(moto, bucket), {
      prepare: () => seed_workspace(moto, bucket, { entries: size, locks: 3 }),
    });
    try {
      const { driver } = app;
      // 300 frames take 5 s at 60 Hz but far longer on a loaded machine: the frames are the
      // figure, and the script time-out only guards against a page that never answers.
      await driver.manage().setTimeouts({ script: kScrollScriptTimeoutMs });
      const first_rows = [];
      for (let i = 0; i < kOpenings; i++) {
        await driver.navigate().refresh();
        await driver.executeScript(kWatchFirstRows);
        await driver.wait(async () => (await driver.executeScript("return window.__bench.painted !== undefined")), 60000);
        const { reply, painted } = await driver.executeScript(
          "return { reply: performance.getEntriesByName('varnholt:listing')[0].startTime, painted: window.__bench.painted }",
        );
        first_rows.push(painted - reply);
      }
      const scroll = await driver.executeAsyncScript(kScroll, kScrollFrames, null);
      results[size] = { first_rows: stats(first_rows), frames: stats(scroll.deltas), distance: scroll.distance, rows_present: scroll.rows_present };
      if (size !== kSizes[0]) {
        const paced = await driver.executeAsyncScript(kScroll, kScrollFrames, results[kSizes[0]].distance);
        results[size].paced_frames = stats(paced.deltas);
        await driver.executeScript("document.querySelector('[data-file-list]').scrollTop = 0");
        results[size].idle = await idle_figures();
      }
    } finally {
      await app.quit();
    }
  }
  writeFileSync(process.env.VARNHOLT_BENCH_OUT, JSON.stringify(results));
});

// The file browser in the real window, 100 files against 10,000 (bench/harness.py runs this
// through tests/e2e/run.sh and prints the figures in its table). For each size:
// - listing reply to first painted rows: from the moment the page's listing arrives (its
//   performance mark) to the end of the first frame that holds rows (a timer queued from that
//   frame's animation callback runs after its paint), over several openings of the browser;
// - scrolling the list from top to bottom in a fixed number of frames: the requestAnimationFrame
//   deltas in the page, read through WebDriver; the larger list also scrolls the smaller one's
//   whole height in as many frames, the same pace, so that its size is all that differs.
// Writes one JSON object to $VARNHOLT_BENCH_OUT. Needs $VARNHOLT_BENCH_ENDPOINT, a moto server.
import { test } from "node:test";
import { writeFileSync } from "node:fs";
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
      }
    } finally {
      await app.quit();
    }
  }
  writeFileSync(process.env.VARNHOLT_BENCH_OUT, JSON.stringify(results));
});

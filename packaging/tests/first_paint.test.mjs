// The installed executable (the Debian package's, extracted by deb_test.sh) up to its first
// painted frame, and its window as the desktop sees it: the class that the desktop entry's
// StartupWMClass matches and the installed themed icon (its 128 px size: the built-in image has
// only 32 px). Run through tests/e2e/run.sh with VARNHOLT_BINARY, VARNHOLT_APP_ID and
// VARNHOLT_WINDOW_CLASS set.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { screenshot, start_app } from "../../tests/e2e/support.mjs";

const app_id = process.env.VARNHOLT_APP_ID;
const window_class = process.env.VARNHOLT_WINDOW_CLASS;

function x11(command, ...args) {
  return execFileSync(command, args, { encoding: "utf8", maxBuffer: 64 << 20 });
}

// Window main among the top-level windows titled "Varnholt" (a tray without a host shows one
// too): `0x… "Varnholt": ("res_name" "res_class")  WIDTHxHEIGHT+X+Y …`, at least 800 x 600.
function main_window() {
  const pattern = /(0x[0-9a-f]+) "Varnholt": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)/;
  const found = x11("xwininfo", "-root", "-tree")
    .split("\n")
    .map((line) => line.match(pattern))
    .find((m) => m && Number(m[4]) >= 800 && Number(m[5]) >= 600);
  return found && { id: found[1], wm_class: [found[2], found[3]] };
}

test("the installed executable paints its page in a window of the desktop entry's class and icon", async () => {
  const app = await start_app();
  try {
    // Two animation frames after the page rendered: it has been painted at least once.
    await app.driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    await screenshot(app.driver, "installed-window");
    const window = await app.driver.wait(async () => main_window(), 30000);
    assert.deepEqual(window.wm_class, [app_id, window_class]);
    await app.driver.wait(async () => x11("xprop", "-id", window.id, "_NET_WM_ICON").includes("Icon (128 x 128)"), 30000);
  } finally {
    await app.quit();
  }
});

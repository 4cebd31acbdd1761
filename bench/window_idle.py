#!/usr/bin/env python3
"""Cold start to first paint, idle PSS and idle CPU of the window under Xvfb.

    python3 bench/window_idle.py path/to/varnholt [--settle S] [--span S] [--json]

Two launches on one fresh home: the first finds no web-view data ("fresh home"), the second the
data the first left ("relaunch"). Each launch runs in its own Xvfb and session bus. First paint is
the time from starting the program until the screen shows more than the blank window (polled from
the X server, outside the program); idle figures cover the program and every process below it (the
WebKit web and network processes), measured after the page has settled. PSS shares each shared page
among the processes that map it, so other WebKit programs running on the machine lower it.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
SCREEN = (1280, 900)


def proc_children():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                s = f.read()
        except OSError:
            continue
        ppid = int(s[s.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    return kids


def descendants(pid):
    kids = proc_children()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            s = f.read()
    except OSError:
        return 0.0
    f = s[s.rindex(")") + 2:].split()
    return (int(f[11]) + int(f[12])) / CLK_TCK


def pss_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class Screen:
    """Reads the X server's root window through Xlib; a blank window is at most a few colours."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"))
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("window_idle: no X display")
        self.root = x.XDefaultRootWindow(self.dpy)

    def colours(self, enough=4):
        w, h = SCREEN
        img = self.x11.XGetImage(self.dpy, self.root, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return 0
        # XImage begins: width, height, xoffset, format (4 ints), data (a pointer at byte 16),
        # byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line.
        ints = ctypes.cast(img, ctypes.POINTER(ctypes.c_int))
        data = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p))[0]
        bpl = ints[11]
        buf = ctypes.string_at(data, bpl * h)
        seen = set()
        for y in range(0, h, 3):
            row = buf[y * bpl:(y + 1) * bpl]
            seen.update(row[i:i + 3] for i in range(0, len(row), 12))
            if len(seen) >= enough:
                break
        self.libc.free(ctypes.c_void_p(data))
        self.libc.free(ctypes.c_void_p(img))
        return len(seen)


def inner(opts):
    """Runs inside xvfb-run: one launch, one JSON line on stdout."""
    screen = Screen()
    blank = screen.colours()
    start = time.monotonic()
    proc = subprocess.Popen(["dbus-run-session", "--", opts.exe], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=open(opts.log, "ab"),
                            start_new_session=True)
    first = None
    while time.monotonic() - start < 30 and proc.poll() is None:
        if screen.colours() > max(blank, 2):
            first = time.monotonic() - start
            break
        time.sleep(0.005)
    time.sleep(opts.settle)
    ours = [p for p in descendants(proc.pid) if comm(p) not in ("dbus-run-sessio", "dbus-daemon")
            and not comm(p).startswith("at-spi")]
    cpu0 = {p: cpu_seconds(p) for p in ours}
    t0 = time.monotonic()
    time.sleep(opts.span)
    span = time.monotonic() - t0
    per = {comm(p): {"cpu_per_s": (cpu_seconds(p) - cpu0[p]) / span, "pss_mib": pss_mib(p)}
           for p in ours}
    result = {"first_paint_s": first, "processes": per,
              "idle_cpu_per_s": sum(v["cpu_per_s"] for v in per.values()),
              "idle_pss_mib": sum(v["pss_mib"] for v in per.values())}
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    print(json.dumps(result), flush=True)


def mine(runtime_dir):
    """Processes started for this measurement: they carry its own runtime directory."""
    want = f"XDG_RUNTIME_DIR={runtime_dir}".encode()
    for d in os.listdir("/proc"):
        if d.isdigit() and int(d) != os.getpid():
            try:
                with open(f"/proc/{d}/environ", "rb") as f:
                    if want in f.read().split(b"\0"):
                        yield int(d)
            except OSError:
                pass


def launch(opts, home, label):
    runtime = tempfile.mkdtemp(prefix="varnholt-window-run-")
    os.chmod(runtime, 0o700)
    out_path = os.path.join(home, f"{label}.json")
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    cmd = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN[0]}x{SCREEN[1]}x24", sys.executable,
           os.path.abspath(__file__), "--inner", opts.exe, "--settle", str(opts.settle), "--span",
           str(opts.span), "--log", os.path.join(home, f"{label}.stderr")]
    try:
        with open(out_path, "w") as out:
            subprocess.run(cmd, env=env, stdout=out, stderr=subprocess.DEVNULL, timeout=120,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        pass
    finally:
        # Bus daemons and accessibility helpers may outlive the session; end ours by id.
        for pid in list(mine(runtime)):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(runtime, ignore_errors=True)
    with open(out_path) as f:
        lines = [l for l in f.read().splitlines() if l.startswith("{")]
    if not lines:
        raise SystemExit(f"window_idle: the {label} launch gave no figures")
    return json.loads(lines[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--inner", action="store_true")
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--span", type=float, default=10.0)
    ap.add_argument("--log", default=os.devnull)
    ap.add_argument("--json", action="store_true")
    opts = ap.parse_args()
    opts.exe = os.path.abspath(opts.exe)
    if opts.inner:
        inner(opts)
        return
    for tool in ("xvfb-run", "dbus-run-session"):
        if not shutil.which(tool):
            raise SystemExit(f"window_idle: {tool} is not installed")
    home = tempfile.mkdtemp(prefix="varnholt-window-home-")
    try:
        results = {label: launch(opts, home, label) for label in ("fresh", "relaunch")}
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if opts.json:
        print(json.dumps(results))
        return
    for label, r in results.items():
        fp = r["first_paint_s"]
        print(f"{label:9s} first paint {fp:.3f} s" if fp is not None else f"{label:9s} no paint",
              f" idle PSS {r['idle_pss_mib']:.1f} MiB  idle CPU {r['idle_cpu_per_s']:.3f} s/s")
        for name, v in r["processes"].items():
            print(f"    {name:16s} {v['pss_mib']:7.1f} MiB  {v['cpu_per_s']:.3f} s/s")


if __name__ == "__main__":
    main()

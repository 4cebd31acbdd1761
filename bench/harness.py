#!/usr/bin/env python3
"""Runs every benchmark against one moto server and prints one table (see bench/README.md).

Started by bench/run, which builds the tools and starts moto. Every figure that has a peer is
measured next to that peer in this same run: absolute times on shared machines drift from run to
run, ratios much less. A ratio is always our cost divided by the peer's cost (time, CPU seconds),
so a value above 1 means we spend more.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024
GIB = 1024 * MIB
ACCESS_KEY = "testing"  # moto checks no signatures
SECRET_KEY = "testing"
REGION = "us-east-1"
PASSPHRASE = "bench horse battery staple"
CLK_TCK = os.sysconf("SC_CLK_TCK")
# Full passes of SHA-256 over each uploaded byte: the content checksum, the keyed digest that
# names the file, and the request signature's hash of the sealed body.
SHA256_PASSES_PER_BYTE = 3


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


class Moto:
    """The server bench/run started; its request log tells how many requests a step sent."""

    LINE = re.compile(r'"(GET|PUT|HEAD|DELETE|POST) ')

    def __init__(self, endpoint, log_path):
        self.endpoint = endpoint
        self.log_path = log_path
        import boto3  # moto depends on it, so it is wherever moto is

        self.s3 = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=ACCESS_KEY,
                               aws_secret_access_key=SECRET_KEY, region_name=REGION)

    def bucket(self, name):
        self.s3.create_bucket(Bucket=name)
        return name

    def counts(self):
        time.sleep(0.2)  # the server writes its line once the answer's head is out
        counts = {}
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = self.LINE.search(line)
                if m:
                    counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        return counts

    @staticmethod
    def since(before, after):
        return {k: after.get(k, 0) - before.get(k, 0) for k in after if after.get(k, 0) != before.get(k, 0)}


def requests_text(counts):
    total = sum(counts.values())
    parts = " ".join(f"{k} {counts[k]}" for k in sorted(counts))
    return f"{total} ({parts})" if parts else "0"


class Headless:
    """One tools/varnholt-headless process, spoken to through its request lines."""

    def __init__(self, exe, home, stderr_path):
        self.home = home
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        self.err = open(stderr_path, "ab")
        self.proc = subprocess.Popen([exe, "--keychain=memory"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, env=env)
        self.next_id = 1
        self.replies = {}
        self.events = 0
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            with self.cond:
                if "event" in line:
                    self.events += 1
                else:
                    self.replies[line.get("id")] = line
                self.cond.notify_all()
        with self.cond:
            self.replies["eof"] = True
            self.cond.notify_all()

    def request(self, cmd, args=None, timeout=600):
        """(reply value, wall seconds); a failed command ends the benchmark."""
        rid = self.next_id
        self.next_id += 1
        text = json.dumps({"id": rid, "cmd": cmd, "args": args or {}}) + "\n"
        start = time.perf_counter()
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()
        with self.cond:
            ok = self.cond.wait_for(lambda: rid in self.replies or "eof" in self.replies, timeout)
            wall = time.perf_counter() - start
            reply = self.replies.get(rid)
        if not ok or reply is None:
            raise SystemExit(f"bench: {cmd} gave no reply")
        if "err" in reply:
            raise SystemExit(f"bench: {cmd} failed: {reply['err']}")
        return reply["ok"], wall

    def cpu_seconds(self):
        """User + system time of the whole process (all its threads) so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def reset_peak_rss(self):
        """Starts the peak-RSS count afresh, so the connect's key derivation is not counted."""
        try:
            with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
                f.write("5")
            return True
        except OSError:
            return False

    def peak_rss_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=120)
        self.reader.join(timeout=10)
        self.err.close()


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.moto = Moto(opts.endpoint, opts.moto_log)
        self.tmp = tempfile.mkdtemp(prefix="varnholt-bench-")
        self.rows = []  # (section, measure, ours, peer, ratio)
        self.summary = {}
        self.floor = None  # CPU s/GiB, set by the crypto part

    # -- helpers ---------------------------------------------------------------------------
    def row(self, section, measure, ours, peer="", ratio=None):
        self.rows.append((section, measure, ours, peer, "" if ratio is None else f"{ratio:.2f}"))

    def make_files(self, name, count, size):
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        paths = []
        for i in range(count):
            path = os.path.join(folder, f"{name}-{i:04}.bin")
            with open(path, "wb") as f:
                left = size
                while left:
                    chunk = min(left, 8 * MIB)
                    f.write(os.urandom(chunk))
                    left -= chunk
            paths.append(path)
        return folder, paths

    def connect(self, label, bucket):
        home = os.path.join(self.tmp, "home-" + label)
        os.makedirs(home)
        host = Headless(self.opts.headless, home, os.path.join(self.tmp, f"{label}.stderr"))
        params = {"endpoint": self.moto.endpoint, "bucket": bucket, "access_key": ACCESS_KEY,
                  "secret_key": SECRET_KEY, "region": REGION, "passphrase": PASSPHRASE,
                  "display_name": "Ada", "default_lock_type": "timed", "default_ttl_hours": 8,
                  "workspace_dir": os.path.join(home, "workspace")}
        host.request("setup_bucket", {"params": params})
        return host

    def measured_command(self, host, cmd, args):
        """Wall time, CPU seconds, peak RSS (MiB) and requests of one command."""
        peak_reset = host.reset_peak_rss()
        before = self.moto.counts()
        cpu0 = host.cpu_seconds()
        value, wall = host.request(cmd, args)
        cpu = host.cpu_seconds() - cpu0
        peak = host.peak_rss_mib()
        reqs = Moto.since(before, self.moto.counts())
        return {"value": value, "wall": wall, "cpu": cpu, "peak": peak, "peak_reset": peak_reset,
                "requests": reqs}

    def run_peer(self, argv, allow_fail=False):
        """Runs a peer to its end: wall time, user + system CPU, peak RSS (MiB), requests."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=ACCESS_KEY, AWS_SECRET_ACCESS_KEY=SECRET_KEY,
                   AWS_DEFAULT_REGION=REGION, AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_EC2_METADATA_DISABLED="true",
                   HOME=os.path.join(self.tmp, "home-peer"))
        os.makedirs(env["HOME"], exist_ok=True)
        before = self.moto.counts()
        start = time.perf_counter()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        if proc.returncode != 0 and not allow_fail:
            raise SystemExit(f"bench: {argv[0]} failed ({proc.returncode}): {err.strip()}")
        return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
                "peak": usage.ru_maxrss / 1024, "requests": Moto.since(before, self.moto.counts())}

    # -- 1. crypto floor -------------------------------------------------------------------
    def crypto(self):
        log("crypto floor")
        out = subprocess.run([self.opts.crypto, "--benchmark_format=json",
                              "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
                              "--benchmark_min_time=0.3"],
                             check=True, capture_output=True, text=True).stdout
        medians = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                name = re.sub(r"/min_time:[^/]*", "", b["run_name"])
                medians[name] = b["cpu_time"] * scale
        self.crypto_s = medians

        def pair(measure, ours, raw, size, peer_label):
            o, r = medians[ours], medians[raw]
            if size:
                self.row("1 crypto", measure, f"{size / o / 1e6:,.0f} MB/s",
                         f"{size / r / 1e6:,.0f} MB/s {peer_label}", o / r)
            else:
                self.row("1 crypto", measure, f"{o * 1e3:.0f} ms", f"{r * 1e3:.0f} ms {peer_label}",
                         o / r)
            return o / r

        for size, label in ((MIB, "1 MiB"), (64 * MIB, "64 MiB")):
            seal = pair(f"encrypt_blob {label}", f"encrypt_blob/ours/{size}",
                        f"encrypt_blob/raw/{size}", size, "raw AEAD encrypt")
            pair(f"decrypt_blob {label}", f"decrypt_blob/ours/{size}", f"decrypt_blob/raw/{size}",
                 size, "raw AEAD decrypt")
            sha = pair(f"sha256_hex {label}", f"sha256_hex/ours/{size}", f"sha256_hex/raw/{size}",
                       size, "raw EVP SHA-256")
            fresh = medians[f"fresh_buffer/{size}"]
            self.row("1 crypto", f"new zeroed buffer {label} (reference)",
                     f"{fresh / size * GIB:.3f} CPU s/GiB")
        pair("derive_workspace_key (Argon2id 64 MiB, t=3)", "derive_workspace_key/ours",
             "derive_workspace_key/raw", 0, "raw crypto_pwhash")
        self.summary["seal"] = seal  # the 64 MiB figures: the throughput that uploads meet
        self.summary["sha256"] = sha
        raw_seal = medians[f"encrypt_blob/raw/{64 * MIB}"] / (64 * MIB) * GIB
        raw_sha = medians[f"sha256_hex/raw/{64 * MIB}"] / (64 * MIB) * GIB
        self.floor = raw_seal + SHA256_PASSES_PER_BYTE * raw_sha
        self.row("1 crypto", f"floor: 1 seal + {SHA256_PASSES_PER_BYTE} SHA-256 passes per byte",
                 f"{self.floor:.3f} CPU s/GiB")

    # -- 2. uploads against the AWS CLI ----------------------------------------------------
    def uploads(self):
        log("uploads: making files")
        cases = [("a", "200 x 256 KiB", 200, 256 * 1024), ("b", "8 x 50 MiB", 8, 50 * MIB)]
        made = {c[0]: self.make_files(f"up-{c[0]}", c[2], c[3]) for c in cases}
        bucket = self.moto.bucket("bench-upload")
        peer_bucket = self.moto.bucket("bench-upload-peer")
        host = self.connect("upload", bucket)
        totals = {"ours": 0.0, "aws": 0.0}
        try:
            for key, label, count, size in cases:
                folder, paths = made[key]
                log(f"uploads: {label}, ours")
                ours = self.measured_command(host, "upload_files_batch",
                                             {"filePaths": paths, "folder": f"batch-{key}"})
                if len(ours["value"]) != count:
                    raise SystemExit(f"bench: batch {label} stored {len(ours['value'])} files")
                log(f"uploads: {label}, aws s3 cp")
                aws = self.run_peer(["aws", "s3", "cp", "--recursive", "--only-show-errors",
                                     "--endpoint-url", self.moto.endpoint, folder,
                                     f"s3://{peer_bucket}/batch-{key}/"])
                gib = count * size / GIB
                sec = f"2 upload {label}"
                self.row(sec, "wall time", f"{ours['wall']:.2f} s", f"{aws['wall']:.2f} s (aws s3 cp)",
                         ours["wall"] / aws["wall"])
                self.row(sec, "CPU user+sys", f"{ours['cpu']:.2f} s", f"{aws['cpu']:.2f} s (aws s3 cp)",
                         ours["cpu"] / aws["cpu"])
                self.row(sec, "peak RSS", f"{ours['peak']:.0f} MiB" +
                         ("" if ours["peak_reset"] else " (whole process)"),
                         f"{aws['peak']:.0f} MiB (aws s3 cp)")
                self.row(sec, "requests", requests_text(ours["requests"]),
                         requests_text(aws["requests"]) + " (aws s3 cp)")
                if self.floor:
                    self.row(sec, "CPU per GiB vs crypto floor", f"{ours['cpu'] / gib:.3f} s/GiB",
                             f"{self.floor:.3f} s/GiB (floor)", ours["cpu"] / gib / self.floor)
                totals["ours"] += ours["cpu"]
                totals["aws"] += aws["cpu"]
                if key == "b" and self.floor:
                    self.summary["upload_cpu_vs_floor"] = ours["cpu"] / gib / self.floor
            # What the peer spends before it moves a byte, to read its small-file figure by.
            start = self.run_peer(["aws", "s3", "ls", "--endpoint-url", self.moto.endpoint,
                                   f"s3://{peer_bucket}/nothing-here/"], allow_fail=True)
            self.row("2 upload", "aws CLI start-up alone (aws s3 ls, reference)", "",
                     f"{start['wall']:.2f} s wall, {start['cpu']:.2f} s CPU")
        finally:
            host.close()
        self.summary["upload_cpu_vs_aws"] = totals["ours"] / totals["aws"]
        for key in made:
            shutil.rmtree(made[key][0])

    # -- 3. check-out / edit / check-in ----------------------------------------------------
    def cycle(self):
        bucket = self.moto.bucket("bench-cycle")
        host = self.connect("cycle", bucket)
        try:
            for label, size in (("1 MiB", MIB), ("50 MiB", 50 * MIB)):
                log(f"check-out / check-in cycle, {label}")
                _, paths = self.make_files(f"cycle-{size}", 1, size)
                (file_id,), _ = host.request("upload_files_batch", {"filePaths": paths})
                out = self.measured_command(host, "checkout_file",
                                            {"fileId": file_id, "lockType": "timed"})
                start = time.perf_counter()
                with open(out["value"], "r+b") as f:  # the edit: a changed first block
                    f.write(os.urandom(4096))
                edit = time.perf_counter() - start
                back = self.measured_command(host, "checkin_file", {"fileId": file_id})
                sec = f"3 cycle {label}"
                total = {k: out["requests"].get(k, 0) + back["requests"].get(k, 0)
                         for k in set(out["requests"]) | set(back["requests"])}
                self.row(sec, "check-out", f"{out['wall']:.3f} s, {requests_text(out['requests'])}")
                self.row(sec, "check-in", f"{back['wall']:.3f} s, {requests_text(back['requests'])}")
                self.row(sec, "whole cycle (with the edit)",
                         f"{out['wall'] + edit + back['wall']:.3f} s, {requests_text(total)}")
        finally:
            host.close()

    # -- 4. listing and the manifest at scale ----------------------------------------------
    def listing(self):
        log("list_files: 2,000 entries, 300 locks")
        bucket = self.moto.bucket("bench-list")
        host = self.connect("list", bucket)
        try:
            subprocess.run([self.opts.workspace, "seed", self.moto.endpoint, bucket, PASSPHRASE,
                            "2000", "300"], check=True, stdout=subprocess.DEVNULL)
            for which in ("first, manifest not cached", "again, manifest cached"):
                got = self.measured_command(host, "list_files", {})
                rows = got["value"]
                held = sum(1 for r in rows if r.get("status") == "LockedByOther")
                if len(rows) != 2000 or held != 300:
                    raise SystemExit(f"bench: list_files gave {len(rows)} rows, {held} locked")
                self.row("4 list_files 2,000 / 300 locks", which,
                         f"{got['wall']:.3f} s, {requests_text(got['requests'])}")
        finally:
            host.close()

        log("manifest: 10,000 entries")
        bucket = self.moto.bucket("bench-manifest")
        out = subprocess.run([self.opts.workspace, "manifest", self.moto.endpoint, bucket, "10000",
                              "5"], check=True, capture_output=True, text=True).stdout
        m = json.loads(out)
        sec = "4 manifest 10,000 entries"
        self.row(sec, "sealed size", f"{m['sealed_bytes'] / MIB:.2f} MiB")
        for key, label in (("fetch_cold", "fetch_manifest, not cached"),
                           ("fetch_warm", "fetch_manifest, cached (304)"),
                           ("save", "save_manifest")):
            p = m[key]
            self.row(sec, label, f"{p['median_s'] * 1e3:.0f} ms, sent {p['sent_bytes']:,} B, "
                                 f"received {p['received_bytes']:,} B")
        both = m["fetch_cold"]["median_s"] + m["save"]["median_s"]
        wire = sum(m[k][d] for k in ("fetch_cold", "save") for d in ("sent_bytes", "received_bytes"))
        self.row(sec, "fetch + save", f"{both * 1e3:.0f} ms, {wire:,} B on the wire")

    def parse(self):
        # Reading grows with the entries: each size is set against ten times the size below it,
        # so a ratio of 1 is linear growth (the reader once searched each object it built).
        log("manifest parse: 10^4, 10^5, 10^6 entries")
        out = subprocess.run([self.opts.workspace, "parse", "3", "10000", "100000", "1000000"],
                             check=True, capture_output=True, text=True).stdout
        sec = "4 manifest parse (JSON text)"
        below = None
        for p in json.loads(out):
            n, t = p["entries"], p["median_s"]
            ours = f"{t * 1e3:,.0f} ms for {n:,} ({p['text_bytes'] / MIB:.0f} MiB)"
            if below is None:
                self.row(sec, f"{n:,} entries", ours)
            else:
                self.row(sec, f"{n:,} entries vs 10 x {below[0]:,}", ours,
                         f"{below[1] * 10e3:,.0f} ms (10 x {below[0]:,})", t / (10 * below[1]))
                self.summary["parse_growth"] = t / (10 * below[1])
            below = (n, t)

    # -- 5. memory -------------------------------------------------------------------------
    def memory(self):
        log("memory: 8 x 100 MB")
        folder, paths = self.make_files("mem", 8, 104_857_600)
        bucket = self.moto.bucket("bench-memory")
        host = self.connect("memory", bucket)
        try:
            got = self.measured_command(host, "upload_files_batch", {"filePaths": paths})
            if len(got["value"]) != 8:
                raise SystemExit(f"bench: the 8 x 100 MB batch stored {len(got['value'])} files")
        finally:
            host.close()
        shutil.rmtree(folder)
        sec = "5 memory 8 x 100 MB batch"
        self.row(sec, "peak RSS", f"{got['peak']:.0f} MiB" +
                 ("" if got["peak_reset"] else " (whole process)"))
        self.row(sec, "wall, CPU", f"{got['wall']:.2f} s, {got['cpu']:.2f} s")
        self.summary["peak_rss_8x100MB"] = got["peak"]

    # -- 6. the browser in the real window -------------------------------------------------
    def window(self):
        # The real executable under a virtual display, driven like the end-to-end suite; the
        # larger listing's figures are set against the smaller one's.
        log("window: the file browser with 100 and 10,000 files")
        out = os.path.join(self.tmp, "window.json")
        here = os.path.dirname(os.path.abspath(__file__))
        env = dict(os.environ, VARNHOLT_BENCH_ENDPOINT=self.moto.endpoint, VARNHOLT_BENCH_OUT=out)
        with open(os.path.join(self.tmp, "window.stderr"), "wb") as err:
            subprocess.run(["bash", os.path.join(here, "..", "tests", "e2e", "run.sh"), self.opts.build,
                            os.path.join(here, "window.bench.mjs")], check=True, env=env,
                           stdout=err, stderr=err)
        if not os.path.exists(out):
            raise SystemExit("bench: the window benchmark wrote no figures (is the shell built?)")
        with open(out) as f:
            got = json.load(f)
        small, large = got["100"], got["10000"]

        def ms(s):
            return f"{s['median']:.0f} ms median, {s['p95']:.0f} ms p95"

        sec = "6 window 10,000 vs 100 files"
        ratio = large["first_rows"]["median"] / small["first_rows"]["median"]
        self.row(sec, "listing reply to first painted rows", ms(large["first_rows"]),
                 ms(small["first_rows"]) + " (100)", ratio)
        self.summary["window_first_rows"] = ratio
        self.row(sec, "scroll frame, top to bottom in 300 frames", ms(large["frames"]),
                 ms(small["frames"]) + " (100)", large["frames"]["median"] / small["frames"]["median"])
        ratio = large["paced_frames"]["median"] / small["frames"]["median"]
        self.row(sec, f"scroll frame, {small['distance']:,} px in 300 frames", ms(large["paced_frames"]),
                 ms(small["frames"]) + " (100)", ratio)
        self.summary["window_scroll_frame"] = ratio
        self.row(sec, "rows in the document after scrolling", f"{large['rows_present']}",
                 f"{small['rows_present']} (100)")

    # -- the table -------------------------------------------------------------------------
    def print_table(self):
        cpu = "unknown CPU"
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        cpu = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        print(f"Varnholt benchmarks, {now}, {platform.node()}: {cpu}, {os.cpu_count()} CPUs, "
              f"{platform.system()} {platform.release()}")
        print("ratio = our cost / peer cost (time or CPU seconds); above 1 means we spend more")
        print()
        head = ("section", "measure", "ours", "peer", "ratio")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(5)]
        fmt = "| " + " | ".join(f"{{:{'<' if i < 4 else '>'}{w}}}" for i, w in enumerate(widths)) + " |"
        print(fmt.format(*head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(fmt.format(*r))
        print()
        def figure(key, digits):
            return f"{self.summary[key]:.{digits}f}" if key in self.summary else "n/a"

        print(f"bench: seal={figure('seal', 2)} sha256={figure('sha256', 2)} "
              f"upload_cpu_vs_aws={figure('upload_cpu_vs_aws', 2)} "
              f"upload_cpu_vs_floor={figure('upload_cpu_vs_floor', 2)} "
              f"peak_rss_8x100MB={figure('peak_rss_8x100MB', 0)} "
              f"parse_growth_1e6={figure('parse_growth', 2)} "
              f"window_first_rows={figure('window_first_rows', 2)} "
              f"window_scroll_frame={figure('window_scroll_frame', 2)}")

    def run(self):
        try:
            for name in self.opts.only.split(","):
                getattr(self, name)()
        except BaseException:
            self.show_host_diagnostics()
            raise
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)
        self.print_table()

    def show_host_diagnostics(self):
        for name in sorted(os.listdir(self.tmp)):
            if name.endswith(".stderr"):
                with open(os.path.join(self.tmp, name), errors="replace") as f:
                    tail = f.read()[-4000:]
                if tail.strip():
                    log(f"standard error of the {name[:-7]} host:\n{tail}")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--endpoint", required=True)
    ap.add_argument("--moto-log", required=True)
    ap.add_argument("--crypto", required=True, help="bench_crypto")
    ap.add_argument("--workspace", required=True, help="bench_workspace")
    ap.add_argument("--headless", required=True, help="varnholt-headless")
    ap.add_argument("--build", required=True, help="the build folder (its shell, for the window part)")
    ap.add_argument("--only", default="crypto,uploads,cycle,listing,parse,memory,window",
                    help="comma-separated parts to run, in this order (default: all)")
    Bench(ap.parse_args()).run()


if __name__ == "__main__":
    main()

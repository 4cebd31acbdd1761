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
# names the file, and (only where the body's hash is signed, over http) the hash of the sealed body.
SHA256_PASSES = {"signed": 3, "unsigned": 2}
# The targets the figures are read against; resident sizes are above the connected process's own.
TARGET_UPLOAD_CPU_VS_AWS = 0.7  # 8 x 50 MiB
TARGET_RSS_GROWTH_MIB = 64      # the 8 x 100 MB batch, check-out and check-in of 100 MB
TARGET_IDLE_PSS_MIB = 200
TARGET_IDLE_CPU = 0.05          # CPU seconds per second
TARGET_FIRST_PAINT_RELAUNCH_S = 0.5


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


class Moto:
    """The server bench/run started; its request log tells how many requests a step sent."""

    LINE = re.compile(r'"(GET|PUT|HEAD|DELETE|POST) ')

    def __init__(self, endpoint, log_path, ca=None):
        self.endpoint = endpoint
        self.log_path = log_path
        import boto3  # moto depends on it, so it is wherever moto is

        self.s3 = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=ACCESS_KEY,
                               aws_secret_access_key=SECRET_KEY, region_name=REGION,
                               verify=ca if ca else None)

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

    def __init__(self, exe, home, stderr_path, extra_env=None):
        self.home = home
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), **(extra_env or {}))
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

    def status_mib(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def peak_rss_mib(self):
        return self.status_mib("VmHWM")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=120)
        self.reader.join(timeout=10)
        self.err.close()


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.moto = Moto(opts.endpoint, opts.moto_log)
        # The same server behind TLS, where bodies go with UNSIGNED-PAYLOAD; absent: no such rows.
        self.tls_moto = None
        if opts.tls_endpoint:
            self.tls_moto = Moto(opts.tls_endpoint, opts.tls_moto_log, opts.tls_ca)
        self.aws = shutil.which("aws") is not None
        self.tmp = tempfile.mkdtemp(prefix="varnholt-bench-")
        self.rows = []  # (section, measure, ours, peer, ratio)
        self.summary = {}
        self.targets = []  # (figure, value text, target text, met)
        self.floor = {}  # CPU s/GiB per body form ("signed", "unsigned"), set by the crypto part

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

    def target(self, figure, value_text, target_text, met):
        self.targets.append((figure, value_text, target_text, met))

    def transports(self):
        """(form, label, server, the host's extra environment, the peer's): http signs the body's
        hash, https sends UNSIGNED-PAYLOAD."""
        out = [("signed", "http, body hash signed", self.moto, {}, {})]
        if self.tls_moto:
            ca = self.opts.tls_ca
            out.append(("unsigned", "https, UNSIGNED-PAYLOAD", self.tls_moto,
                        {"SSL_CERT_FILE": ca}, {"AWS_CA_BUNDLE": ca}))
        return out

    def connect(self, label, bucket, moto=None, extra_env=None):
        moto = moto or self.moto
        home = os.path.join(self.tmp, "home-" + label)
        os.makedirs(home)
        host = Headless(self.opts.headless, home, os.path.join(self.tmp, f"{label}.stderr"),
                        extra_env)
        params = {"endpoint": moto.endpoint, "bucket": bucket, "access_key": ACCESS_KEY,
                  "secret_key": SECRET_KEY, "region": REGION, "passphrase": PASSPHRASE,
                  "display_name": "Ada", "default_lock_type": "timed", "default_ttl_hours": 8,
                  "workspace_dir": os.path.join(home, "workspace")}
        host.request("setup_bucket", {"params": params})
        return host

    def measured_command(self, host, cmd, args, moto=None):
        """Wall time, CPU seconds, peak RSS (MiB), its growth over the resident size the command
        started from (the connected process's own), and requests of one command."""
        moto = moto or self.moto
        peak_reset = host.reset_peak_rss()
        base = host.status_mib("VmRSS")
        before = moto.counts()
        cpu0 = host.cpu_seconds()
        value, wall = host.request(cmd, args)
        cpu = host.cpu_seconds() - cpu0
        peak = host.peak_rss_mib()
        reqs = Moto.since(before, moto.counts())
        return {"value": value, "wall": wall, "cpu": cpu, "peak": peak, "peak_reset": peak_reset,
                "growth": peak - base if peak_reset else float("nan"), "requests": reqs}

    @staticmethod
    def rss_text(got):
        if not got["peak_reset"]:
            return f"{got['peak']:.0f} MiB (whole process)"
        return f"{got['peak']:.0f} MiB, +{got['growth']:.0f} MiB over connected"

    def run_peer(self, argv, allow_fail=False, moto=None, extra_env=None):
        """Runs a peer to its end: wall time, user + system CPU, peak RSS (MiB), requests."""
        moto = moto or self.moto
        env = dict(os.environ, AWS_ACCESS_KEY_ID=ACCESS_KEY, AWS_SECRET_ACCESS_KEY=SECRET_KEY,
                   AWS_DEFAULT_REGION=REGION, AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_EC2_METADATA_DISABLED="true",
                   HOME=os.path.join(self.tmp, "home-peer"), **(extra_env or {}))
        os.makedirs(env["HOME"], exist_ok=True)
        before = moto.counts()
        start = time.perf_counter()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        if proc.returncode != 0 and not allow_fail:
            raise SystemExit(f"bench: {argv[0]} failed ({proc.returncode}): {err.strip()}")
        return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
                "peak": usage.ru_maxrss / 1024, "requests": Moto.since(before, moto.counts())}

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
        # How uploads and check-outs now seal and open: 1 MiB windows of a 64 MiB content, set
        # against the bare one-shot call on the whole buffer.
        seal = pair("streamed seal 64 MiB in 1 MiB windows", f"seal_stream/ours/{64 * MIB}",
                    f"encrypt_blob/raw/{64 * MIB}", 64 * MIB, "raw AEAD encrypt, one call")
        pair("streamed open 64 MiB in 1 MiB pieces", f"open_stream/ours/{64 * MIB}",
             f"decrypt_blob/raw/{64 * MIB}", 64 * MIB, "raw AEAD decrypt, one call")
        pair("derive_workspace_key (Argon2id 64 MiB, t=3)", "derive_workspace_key/ours",
             "derive_workspace_key/raw", 0, "raw crypto_pwhash")
        self.summary["seal"] = seal  # the 64 MiB figure: the throughput that uploads meet
        self.summary["sha256"] = sha
        # The floor in the windows the program works in: the bare calls on 1 MiB.
        raw_seal = medians[f"encrypt_blob/raw/{MIB}"] / MIB * GIB
        raw_sha = medians[f"sha256_hex/raw/{MIB}"] / MIB * GIB
        for form, passes in SHA256_PASSES.items():
            self.floor[form] = raw_seal + passes * raw_sha
            self.row("1 crypto", f"floor, {form} body: 1 seal + {passes} SHA-256 passes, 1 MiB",
                     f"{self.floor[form]:.3f} CPU s/GiB")

    # -- 2. uploads against the AWS CLI ----------------------------------------------------
    def uploads(self):
        log("uploads: making files")
        cases = [("a", "200 x 256 KiB", 200, 256 * 1024), ("b", "8 x 50 MiB", 8, 50 * MIB)]
        made = {c[0]: self.make_files(f"up-{c[0]}", c[2], c[3]) for c in cases}
        no_peer = "(aws CLI not installed)"
        for form, how, moto, host_env, peer_env in self.transports():
            bucket = moto.bucket(f"bench-upload-{form}")
            peer_bucket = moto.bucket(f"bench-upload-peer-{form}")
            host = self.connect(f"upload-{form}", bucket, moto, host_env)
            try:
                for key, label, count, size in cases:
                    folder, paths = made[key]
                    log(f"uploads: {label} over {how}, ours")
                    ours = self.measured_command(host, "upload_files_batch",
                                                 {"filePaths": paths, "folder": f"batch-{key}"},
                                                 moto)
                    if len(ours["value"]) != count:
                        raise SystemExit(f"bench: batch {label} stored {len(ours['value'])} files")
                    aws = None
                    if self.aws:
                        log(f"uploads: {label} over {how}, aws s3 cp")
                        aws = self.run_peer(["aws", "s3", "cp", "--recursive", "--only-show-errors",
                                             "--endpoint-url", moto.endpoint, folder,
                                             f"s3://{peer_bucket}/batch-{key}/"],
                                            moto=moto, extra_env=peer_env)
                    gib = count * size / GIB
                    sec = f"2 upload {label}, {how}"

                    def peer(field, fmt):
                        return fmt.format(aws[field]) + " (aws s3 cp)" if aws else no_peer

                    self.row(sec, "wall time", f"{ours['wall']:.2f} s", peer("wall", "{:.2f} s"),
                             ours["wall"] / aws["wall"] if aws else None)
                    cpu_ratio = ours["cpu"] / aws["cpu"] if aws else None
                    self.row(sec, "client CPU per GiB", f"{ours['cpu'] / gib:.2f} s/GiB",
                             (f"{aws['cpu'] / gib:.2f} s/GiB (aws s3 cp)" if aws else no_peer),
                             cpu_ratio)
                    self.row(sec, "peak RSS", self.rss_text(ours), peer("peak", "{:.0f} MiB"))
                    self.row(sec, "requests", requests_text(ours["requests"]),
                             requests_text(aws["requests"]) + " (aws s3 cp)" if aws else no_peer)
                    floor = self.floor.get(form)
                    if floor:
                        self.row(sec, "CPU per GiB vs crypto floor (1 MiB windows)",
                                 f"{ours['cpu'] / gib:.3f} s/GiB", f"{floor:.3f} s/GiB (floor)",
                                 ours["cpu"] / gib / floor)
                    if key == "b":
                        if floor:
                            self.summary[f"upload_cpu_vs_floor_{form}"] = ours["cpu"] / gib / floor
                        if cpu_ratio is not None:
                            self.target(f"upload_cpu_vs_aws_8x50MiB_{form}", f"{cpu_ratio:.2f}",
                                        f"<={TARGET_UPLOAD_CPU_VS_AWS}",
                                        cpu_ratio <= TARGET_UPLOAD_CPU_VS_AWS)
                        else:
                            self.target(f"upload_cpu_vs_aws_8x50MiB_{form}", "n/a", "no aws CLI",
                                        None)
                    elif cpu_ratio is not None:
                        self.summary[f"upload_cpu_vs_aws_200x256KiB_{form}"] = cpu_ratio
                if self.aws:
                    # What the peer spends before it moves a byte, to read its small-file figure by.
                    start = self.run_peer(["aws", "s3", "ls", "--endpoint-url", moto.endpoint,
                                           f"s3://{peer_bucket}/nothing-here/"], allow_fail=True,
                                          moto=moto, extra_env=peer_env)
                    self.row(f"2 upload, {how}", "aws CLI start-up alone (aws s3 ls, reference)",
                             "", f"{start['wall']:.2f} s wall, {start['cpu']:.2f} s CPU")
            finally:
                host.close()
        for key in made:
            shutil.rmtree(made[key][0])

    # -- 3. check-out / edit / check-in ----------------------------------------------------
    def cycle(self):
        bucket = self.moto.bucket("bench-cycle")
        host = self.connect("cycle", bucket)
        try:
            for label, size in (("1 MiB", MIB), ("100 MB", 104_857_600)):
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
                for name, got in (("check-out", out), ("check-in", back)):
                    self.row(sec, name, f"{got['wall']:.3f} s, {requests_text(got['requests'])}")
                    self.row(sec, f"{name} CPU, peak RSS",
                             f"{got['cpu']:.2f} s, {self.rss_text(got)}")
                    if size >= 100 * MIB - MIB:
                        growth = got["growth"]
                        self.target(f"{name.replace('-', '')}_100MB_rss", f"+{growth:.0f}MiB",
                                    f"<=+{TARGET_RSS_GROWTH_MIB}MiB",
                                    growth <= TARGET_RSS_GROWTH_MIB if growth == growth else None)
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
        aws = None
        if self.aws:
            log("memory: 8 x 100 MB, aws s3 cp")
            aws = self.run_peer(["aws", "s3", "cp", "--recursive", "--only-show-errors",
                                 "--endpoint-url", self.moto.endpoint, folder,
                                 f"s3://{self.moto.bucket('bench-memory-peer')}/"])
        shutil.rmtree(folder)
        sec = "5 memory 8 x 100 MB batch"
        self.row(sec, "peak RSS", self.rss_text(got),
                 f"{aws['peak']:.0f} MiB (aws s3 cp, whole process)" if aws
                 else "(aws CLI not installed)")
        self.row(sec, "wall, CPU", f"{got['wall']:.2f} s, {got['cpu']:.2f} s",
                 f"{aws['wall']:.2f} s, {aws['cpu']:.2f} s (aws s3 cp)" if aws else "")
        growth = got["growth"]
        self.target("peak_rss_8x100MB", f"+{growth:.0f}MiB", f"<=+{TARGET_RSS_GROWTH_MIB}MiB",
                    growth <= TARGET_RSS_GROWTH_MIB if growth == growth else None)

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

    # -- 7. the idle window ----------------------------------------------------------------
    def window_idle(self):
        # The program alone on a fresh home and again on the data that launch left, each under
        # its own virtual display: no GPU here, so WebKit renders in software.
        exe = os.path.join(self.opts.build, "shell", "varnholt")
        sec = "7 window idle (Xvfb, no GPU)"
        if not os.access(exe, os.X_OK) or not shutil.which("xvfb-run"):
            self.row(sec, "cold start, idle PSS and CPU", "(shell not built or no xvfb-run)")
            for fig in ("window_idle_pss", "window_idle_cpu", "window_first_paint_relaunch"):
                self.target(fig, "n/a", "no window", None)
            return
        log("window: cold start and idle, fresh home and relaunch")
        here = os.path.dirname(os.path.abspath(__file__))
        out = subprocess.run([sys.executable, os.path.join(here, "window_idle.py"), exe, "--json"],
                             check=True, capture_output=True, text=True).stdout
        got = json.loads(out.strip().splitlines()[-1])
        worst_pss, worst_cpu = 0.0, 0.0
        for label in ("fresh", "relaunch"):
            r = got[label]
            fp = r["first_paint_s"]
            self.row(sec, f"{label}: start to first paint",
                     f"{fp:.3f} s" if fp is not None else "no paint seen in 30 s")
            procs = ", ".join(f"{n} {v['pss_mib']:.0f}" for n, v in sorted(r["processes"].items()))
            self.row(sec, f"{label}: idle PSS, all processes",
                     f"{r['idle_pss_mib']:.0f} MiB ({procs})")
            self.row(sec, f"{label}: idle CPU, all processes", f"{r['idle_cpu_per_s']:.3f} s/s")
            worst_pss = max(worst_pss, r["idle_pss_mib"])
            worst_cpu = max(worst_cpu, r["idle_cpu_per_s"])
        self.target("window_idle_pss", f"{worst_pss:.0f}MiB", f"<={TARGET_IDLE_PSS_MIB}MiB",
                    worst_pss <= TARGET_IDLE_PSS_MIB)
        self.target("window_idle_cpu", f"{worst_cpu:.3f}s/s", f"<={TARGET_IDLE_CPU}s/s",
                    worst_cpu <= TARGET_IDLE_CPU)
        fp = got["relaunch"]["first_paint_s"]
        self.target("window_first_paint_relaunch", f"{fp:.2f}s" if fp is not None else "none",
                    f"<={TARGET_FIRST_PAINT_RELAUNCH_S}s",
                    fp is not None and fp <= TARGET_FIRST_PAINT_RELAUNCH_S)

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

        verdicts = []
        for name, value, target, met in self.targets:
            verdict = "met" if met else ("unknown" if met is None else "GAP")
            verdicts.append(f"{name}={value} ({target}: {verdict})")
        # One line: the figures with a target and their verdicts, then the other ratios.
        print("bench: " + "; ".join(verdicts) + ("; " if verdicts else "") +
              f"seal_64MiB_streamed={figure('seal', 2)} sha256={figure('sha256', 2)} "
              f"upload_cpu_vs_floor={figure('upload_cpu_vs_floor_signed', 2)}/"
              f"{figure('upload_cpu_vs_floor_unsigned', 2)} (signed/unsigned) "
              f"upload_cpu_vs_aws_200x256KiB={figure('upload_cpu_vs_aws_200x256KiB_signed', 2)}/"
              f"{figure('upload_cpu_vs_aws_200x256KiB_unsigned', 2)} "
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
    ap.add_argument("--tls-endpoint", help="the same kind of server over https (with --tls-ca)")
    ap.add_argument("--tls-moto-log")
    ap.add_argument("--tls-ca", help="the certificate the https server presents")
    ap.add_argument("--only",
                    default="crypto,uploads,cycle,listing,parse,memory,window,window_idle",
                    help="comma-separated parts to run, in this order (default: all)")
    Bench(ap.parse_args()).run()


if __name__ == "__main__":
    main()

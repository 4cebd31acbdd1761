#!/usr/bin/env python3
"""Runs every benchmark against one moto server and prints one table (see bench/README.md).

Started by bench/run, which builds the tools and starts moto. Every figure that has a peer is
measured next to that peer in this same run: absolute times on shared machines drift from run to
run, ratios much less. A ratio is always our cost divided by the peer's cost (time, CPU seconds),
so a value above 1 means we spend more.
"""
import argparse
import datetime
import html
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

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
# Upload wall time over rclone's (both transports) and the AWS CLI v1's (over http), and client
# CPU over the crypto floor, all 8 x 50 MiB but the small files' wall time.
TARGET_SMALL_WALL_VS_RCLONE = 0.7   # 200 x 256 KiB
TARGET_LARGE_WALL_VS_RCLONE = 0.9   # 8 x 50 MiB
TARGET_LARGE_WALL_VS_AWS1_HTTP = 1.0
TARGET_UPLOAD_CPU_VS_FLOOR = 2.5
TARGET_CONNECTIONS = 32         # TCP connections of the 200 x 256 KiB batch
TARGET_LIST_AGAIN_S = 1.0       # the second list_files of 20,000 files / 3,000 unchanged locks,
                                # and of a bucket with 8,000 junk objects among its locks
TARGET_IDLE_CPU = 0.01          # CPU seconds per second, set-up screen and 10,000-file browser
TARGET_IDLE_PSS_OVER_BARE_MIB = 60
TARGET_FIRST_PAINT_OVER_BARE_S = 0.2
TARGET_SCROLL_FRAME_MS = 20     # frame median, the 10,000-file list scrolled top to bottom
TARGET_RUN_SCRIPT_S = 5.0       # a second scripts/run.sh, nothing changed, to the window's paint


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

    def page_through(self, bucket, prefix):
        """Seconds for the server to answer every ListObjectsV2 page of the prefix, fetched as
        plain HTTP one after another (moto checks no signatures) and not parsed beyond the token."""
        base = (f"{self.endpoint}/{bucket}?list-type=2&prefix="
                f"{urllib.parse.quote(prefix, safe='')}")
        start = time.perf_counter()
        token = None
        while True:
            url = base + (f"&continuation-token={urllib.parse.quote(token, safe='')}"
                          if token else "")
            with urllib.request.urlopen(url) as answer:
                body = answer.read().decode()
            m = re.search(r"<NextContinuationToken>(.*?)</NextContinuationToken>", body)
            if "<IsTruncated>true</IsTruncated>" not in body or not m:
                return time.perf_counter() - start
            token = html.unescape(m.group(1))

    def count_matching(self, text):
        time.sleep(0.2)
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if text in line)

    @staticmethod
    def since(before, after):
        return {k: after.get(k, 0) - before.get(k, 0) for k in after if after.get(k, 0) != before.get(k, 0)}


def per_file(measured, files):
    return f"{sum(measured['requests'].values()) / files:.2f} req/file"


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


class Relay:
    """A TCP relay on loopback in front of a server: it counts the connections a client opens
    (TLS passes through it untouched)."""

    def __init__(self, endpoint):
        import socket
        scheme, rest = endpoint.split("://", 1)
        host, port = rest.rstrip("/").rsplit(":", 1)
        self.upstream = (host, int(port))
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(256)
        self.endpoint = f"{scheme}://127.0.0.1:{self.sock.getsockname()[1]}"
        self.accepted = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        import socket
        try:
            server = socket.create_connection(self.upstream)
        except OSError:
            client.close()
            return
        for a, b in ((client, server), (server, client)):
            threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        import socket
        try:
            while True:
                data = src.recv(1 << 16)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s_ in (src, dst):
                try:
                    s_.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def count(self):
        with self.lock:
            return self.accepted

    def close(self):
        self.sock.close()


class KeepAliveFront(Relay):
    """A counting front on loopback that keeps its clients' HTTP/1.1 connections open, as S3
    does, before a server that closes each connection after its answer (moto): every request
    goes to the server on a connection of its own, and its answer comes back on the client's
    connection. It answers "Expect: 100-continue" itself, before it reads the body on."""

    def _serve(self, client):
        import socket
        reader = client.makefile("rb")
        try:
            while self._exchange(client, reader, socket):
                pass
        except (OSError, ValueError):
            pass
        finally:
            reader.close()
            client.close()

    def _exchange(self, client, reader, socket):
        """Passes one request and its answer on; False once the client's connection is done."""
        head = self._read_head(reader)
        if head is None:
            return False
        method = head[0].split(b" ", 1)[0]
        fields = head[1:]
        if self._field(fields, b"expect").lower() == b"100-continue":
            client.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        keep = self._field(fields, b"connection").lower() != b"close"
        fields = [f for f in fields if self._name(f) not in (b"expect", b"connection")]
        with socket.create_connection(self.upstream) as server:
            server.sendall(b"".join(line + b"\r\n" for line in [head[0], *fields]) +
                           b"Connection: close\r\n\r\n")
            self._copy_body(reader, fields, server.sendall)
            answer = server.makefile("rb")
            while True:
                got = self._read_head(answer)
                if got is None:
                    return False
                if not got[0].split(b" ")[1].startswith(b"1"):
                    break
                client.sendall(b"".join(line + b"\r\n" for line in got) + b"\r\n")
            status = int(got[0].split(b" ")[1])
            out = [f for f in got[1:] if self._name(f) != b"connection"]
            framed = self._field(out, b"content-length") or self._field(out, b"transfer-encoding")
            bodiless = method == b"HEAD" or status in (204, 304)
            body = b"" if bodiless or framed else answer.read()
            if not bodiless and not framed:
                out.append(b"Content-Length: " + str(len(body)).encode())
            client.sendall(b"".join(line + b"\r\n" for line in [got[0], *out]) + b"\r\n" + body)
            if framed and not bodiless:
                self._copy_body(answer, out, client.sendall)
            answer.close()
        return keep

    @staticmethod
    def _read_head(reader):
        """The start line and header lines of one message, without their line ends; None at the
        end of the stream."""
        lines = []
        while True:
            line = reader.readline(1 << 16)
            if not line:
                return None
            line = line.rstrip(b"\r\n")
            if not line:
                if lines:
                    return lines
                continue
            lines.append(line)

    @staticmethod
    def _name(field):
        return field.split(b":", 1)[0].strip().lower()

    @classmethod
    def _field(cls, fields, name):
        for f in fields:
            if cls._name(f) == name:
                return f.split(b":", 1)[1].strip()
        return b""

    @classmethod
    def _copy_body(cls, reader, fields, send):
        """Sends on the body that the header fields frame, as it came."""
        if b"chunked" in cls._field(fields, b"transfer-encoding").lower():
            while True:
                line = reader.readline(1 << 16)
                send(line)
                size = int(line.split(b";", 1)[0].strip(), 16)
                if size == 0:
                    while line not in (b"\r\n", b"\n", b""):
                        line = reader.readline(1 << 16)
                        send(line)
                    return
                cls._copy_exact(reader, size + 2, send)
        cls._copy_exact(reader, int(cls._field(fields, b"content-length") or 0), send)

    @staticmethod
    def _copy_exact(reader, n, send):
        while n:
            data = reader.read(min(n, 1 << 16))
            if not data:
                raise ValueError("the stream ended inside a body")
            send(data)
            n -= len(data)


def aws_peers():
    """Every distinct AWS CLI on PATH (and Debian's), with the version it names itself."""
    seen, out = set(), []
    candidates = [os.path.join(d, "aws") for d in os.environ.get("PATH", "").split(os.pathsep)]
    candidates.append("/usr/bin/aws")
    for path in candidates:
        if not os.access(path, os.X_OK):
            continue
        try:
            text = subprocess.run([path, "--version"], capture_output=True, text=True,
                                  timeout=60).stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            continue
        version = text.split()[0] if text else "aws-cli/?"
        if version in seen:
            continue
        seen.add(version)
        major = version.split("/")[-1].split(".")[0]
        out.append({"key": f"aws{major}", "label": version, "argv": [path]})
    return out


def rclone_peer():
    path = shutil.which("rclone")
    if not path:
        return None
    text = subprocess.run([path, "version"], capture_output=True, text=True).stdout
    version = text.split()[1] if len(text.split()) > 1 else "?"
    obscured = subprocess.run([path, "obscure", PASSPHRASE], capture_output=True,
                              text=True).stdout.strip()
    return {"key": "rclone", "label": f"rclone {version} crypt", "argv": [path],
            "password": obscured}


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.moto = Moto(opts.endpoint, opts.moto_log)
        # The same server behind TLS, where bodies go with UNSIGNED-PAYLOAD; absent: no such rows.
        self.tls_moto = None
        if opts.tls_endpoint:
            self.tls_moto = Moto(opts.tls_endpoint, opts.tls_moto_log, opts.tls_ca)
        self.tmp = tempfile.mkdtemp(prefix="varnholt-bench-")
        self.aws_peers = aws_peers()
        self.aws = bool(self.aws_peers)
        self.rclone = rclone_peer()
        self.failed = []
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

    def connect(self, label, bucket, moto=None, extra_env=None, endpoint=None,
                keys=(ACCESS_KEY, SECRET_KEY)):
        moto = moto or self.moto
        home = os.path.join(self.tmp, "home-" + label)
        os.makedirs(home)
        host = Headless(self.opts.headless, home, os.path.join(self.tmp, f"{label}.stderr"),
                        extra_env)
        params = {"endpoint": endpoint or moto.endpoint, "bucket": bucket, "access_key": keys[0],
                  "secret_key": keys[1], "region": REGION, "passphrase": PASSPHRASE,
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
                   HOME=os.path.join(self.tmp, "home-peer"))
        env.update(extra_env or {})
        env = {k: v for k, v in env.items() if v is not None}  # None: not set for this peer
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

    # -- 2. uploads against the AWS CLI and rclone -----------------------------------------
    def peers(self):
        return self.aws_peers + ([self.rclone] if self.rclone else [])

    def peer_upload(self, peer, folder, bucket, prefix, moto, peer_env, endpoint=None):
        endpoint = endpoint or moto.endpoint
        if peer["key"] == "rclone":
            conf = os.path.join(self.tmp, "rclone.conf")
            open(conf, "a").close()
            env = dict(peer_env, RCLONE_CONFIG_BS3_TYPE="s3", RCLONE_CONFIG_BS3_PROVIDER="Other",
                       RCLONE_CONFIG_BS3_ENDPOINT=endpoint,
                       RCLONE_CONFIG_BS3_ACCESS_KEY_ID=peer_env.get("AWS_ACCESS_KEY_ID", ACCESS_KEY),
                       RCLONE_CONFIG_BS3_SECRET_ACCESS_KEY=peer_env.get("AWS_SECRET_ACCESS_KEY",
                                                                        SECRET_KEY),
                       RCLONE_CONFIG_BS3_REGION=REGION, RCLONE_CONFIG_BC_TYPE="crypt",
                       RCLONE_CONFIG_BC_REMOTE=f"bs3:{bucket}/{prefix}",
                       RCLONE_CONFIG_BC_PASSWORD=peer["password"])
            ca = ["--ca-cert", peer_env["AWS_CA_BUNDLE"]] if "AWS_CA_BUNDLE" in peer_env else []
            # Debian's rclone 1.60 refuses to start with AWS_CA_BUNDLE set (its S3 SDK cannot put
            # the bundle on rclone's own transport), and some machines set it for every program.
            env["AWS_CA_BUNDLE"] = None
            argv = peer["argv"] + ["copy", "--transfers", "8", "--config", conf, *ca, folder, "bc:"]
            return self.run_peer(argv, moto=moto, extra_env=env)
        argv = peer["argv"] + ["s3", "cp", "--recursive", "--only-show-errors", "--endpoint-url",
                               endpoint, folder, f"s3://{bucket}/{prefix}/"]
        return self.run_peer(argv, moto=moto, extra_env=peer_env)

    def uploads(self):
        log("uploads: making files")
        cases = [("a", "200 x 256 KiB", 200, 256 * 1024), ("b", "8 x 50 MiB", 8, 50 * MIB)]
        made = {c[0]: self.make_files(f"up-{c[0]}", c[2], c[3]) for c in cases}
        if not self.peers():
            self.row("2 upload", "peers", "(neither the AWS CLI nor rclone is installed)")
        for form, how, moto, host_env, peer_env in self.transports():
            scheme = "http" if form == "signed" else "https"
            bucket = moto.bucket(f"bench-upload-{form}")
            # The small files go through a counting relay: each client's TCP connections.
            relay = Relay(moto.endpoint)
            host = self.connect(f"upload-{form}", bucket, moto, host_env, endpoint=relay.endpoint)
            try:
                for key, label, count, size in cases:
                    folder, paths = made[key]
                    log(f"uploads: {label} over {how}, ours")
                    before = relay.count()
                    ours = self.measured_command(host, "upload_files_batch",
                                                 {"filePaths": paths, "folder": f"batch-{key}"},
                                                 moto)
                    ours["connections"] = relay.count() - before
                    if len(ours["value"]) != count:
                        raise SystemExit(f"bench: batch {label} stored {len(ours['value'])} files")
                    gib = count * size / GIB
                    case = label.replace(" ", "")
                    sec = f"2 upload {label}, {how}"
                    got = {}
                    for peer in self.peers():
                        log(f"uploads: {label} over {how}, {peer['label']}")
                        peer_bucket = moto.bucket(f"bench-up-{peer['key']}-{form}-{key}")
                        before = relay.count()
                        got[peer["key"]] = self.peer_upload(peer, folder, peer_bucket, f"batch-{key}",
                                                            moto, peer_env, relay.endpoint)
                        got[peer["key"]]["connections"] = relay.count() - before
                    self.row(sec, "wall time", f"{ours['wall']:.2f} s")
                    self.row(sec, "client CPU per GiB", f"{ours['cpu'] / gib:.2f} s/GiB")
                    self.row(sec, "peak RSS", self.rss_text(ours))
                    self.row(sec, "requests, TCP connections",
                             f"{requests_text(ours['requests'])}, {ours['connections']} conn")
                    self.row(sec, "requests per file, wall time; each peer's, our wall over it",
                             f"{per_file(ours, count)}, {ours['wall']:.2f} s",
                             "; ".join(f"{peer['key']} {per_file(got[peer['key']], count)}, "
                                       f"{got[peer['key']]['wall']:.2f} s, "
                                       f"{ours['wall'] / got[peer['key']]['wall']:.2f}x"
                                       for peer in self.peers()),
                             ours["wall"] / got["rclone"]["wall"] if self.rclone else None)
                    self.summary[f"requests_per_file_{case}_{scheme}"] = (
                        sum(ours["requests"].values()) / count)
                    self.wall_targets(case, scheme, ours, got)
                    for peer in self.peers():
                        p = got[peer["key"]]
                        name = peer["label"]
                        self.row(sec, f"wall time vs {name}", f"{ours['wall']:.2f} s",
                                 f"{p['wall']:.2f} s", ours["wall"] / p["wall"])
                        self.row(sec, f"client CPU vs {name}", f"{ours['cpu'] / gib:.2f} s/GiB",
                                 f"{p['cpu'] / gib:.2f} s/GiB", ours["cpu"] / p["cpu"])
                        self.row(sec, f"peak RSS vs {name}", self.rss_text(ours),
                                 f"{p['peak']:.0f} MiB (whole process)")
                        self.row(sec, f"requests, connections vs {name}",
                                 f"{requests_text(ours['requests'])}, {ours['connections']} conn",
                                 f"{requests_text(p['requests'])}, {p['connections']} conn")
                    floor = self.floor.get(form)
                    if floor:
                        self.row(sec, "CPU per GiB vs crypto floor (1 MiB windows)",
                                 f"{ours['cpu'] / gib:.3f} s/GiB", f"{floor:.3f} s/GiB (floor)",
                                 ours["cpu"] / gib / floor)
                    if key == "b":
                        if floor:
                            ratio = round(ours["cpu"] / gib / floor, 2)
                            self.summary[f"upload_cpu_vs_floor_{form}"] = ratio
                            self.target(f"upload_cpu_vs_floor_8x50MiB_{form}", f"{ratio:.2f}",
                                        f"<={TARGET_UPLOAD_CPU_VS_FLOOR}",
                                        ratio <= TARGET_UPLOAD_CPU_VS_FLOOR)
                        else:
                            self.target(f"upload_cpu_vs_floor_8x50MiB_{form}", "n/a",
                                        "no crypto floor (run the crypto part)", None)
                        for peer in self.aws_peers:
                            ratio = ours["cpu"] / got[peer["key"]]["cpu"]
                            self.target(f"upload_cpu_vs_{peer['key']}_8x50MiB_{form}", f"{ratio:.2f}",
                                        f"<={TARGET_UPLOAD_CPU_VS_AWS}",
                                        ratio <= TARGET_UPLOAD_CPU_VS_AWS)
                        if not self.aws_peers:
                            self.target(f"upload_cpu_vs_aws_8x50MiB_{form}", "n/a", "no aws CLI",
                                        None)
                    else:
                        # moto closes every connection after its answer, so this count is moto's;
                        # the target is measured behind a front that keeps them (connections()).
                        for peer in self.aws_peers:
                            self.summary[f"upload_cpu_vs_{peer['key']}_200x256KiB_{form}"] = (
                                ours["cpu"] / got[peer["key"]]["cpu"])
                for peer in self.aws_peers:
                    # What the peer spends before it moves a byte, to read its small-file figure by.
                    start = self.run_peer(peer["argv"] + ["s3", "ls", "--endpoint-url", moto.endpoint,
                                                          f"s3://{bucket}/nothing-here/"],
                                          allow_fail=True, moto=moto, extra_env=peer_env)
                    self.row(f"2 upload, {how}", f"{peer['label']} start-up alone (aws s3 ls)",
                             "", f"{start['wall']:.2f} s wall, {start['cpu']:.2f} s CPU")
            finally:
                host.close()
                relay.close()
        for key in made:
            shutil.rmtree(made[key][0])

    def wall_targets(self, case, scheme, ours, got):
        """The wall-time targets of one upload row: against rclone over both transports, and
        against the AWS CLI v1 for the large files over http."""
        limits = [("rclone", "rclone", TARGET_SMALL_WALL_VS_RCLONE if case == "200x256KiB"
                   else TARGET_LARGE_WALL_VS_RCLONE)]
        if case == "8x50MiB" and scheme == "http":
            limits.append(("aws1", "AWS CLI v1", TARGET_LARGE_WALL_VS_AWS1_HTTP))
        for key, name, limit in limits:
            figure = f"upload_wall_vs_{key}_{case}_{scheme}"
            if key in got:
                # Judged as printed: a ratio shown as the limit meets it.
                ratio = round(ours["wall"] / got[key]["wall"], 2)
                self.target(figure, f"{ratio:.2f}", f"<={limit}", ratio <= limit)
            else:
                self.target(figure, "n/a", f"no {name}", None)

    # -- 2b. connections against a server that keeps them ---------------------------------
    def connections(self):
        sec = "2b upload 200 x 256 KiB, http, moto behind a keep-alive front"
        folder, paths = self.make_files("conn", 200, 256 * 1024)
        front = KeepAliveFront(self.moto.endpoint)
        bucket = self.moto.bucket("bench-conn")
        log("connections: 200 x 256 KiB through the keep-alive front, ours")
        host = self.connect("conn", bucket, endpoint=front.endpoint)
        try:
            before = front.count()
            start = time.perf_counter()
            value, _ = host.request("upload_files_batch", {"filePaths": paths, "folder": "batch"})
            wall = time.perf_counter() - start
            ours = front.count() - before
            if len(value) != len(paths):
                raise SystemExit(f"bench: the keep-alive batch stored {len(value)} files")
        finally:
            host.close()
        for peer in self.peers():
            log(f"connections: 200 x 256 KiB through the keep-alive front, {peer['label']}")
            peer_bucket = self.moto.bucket(f"bench-conn-{peer['key']}")
            before = front.count()
            got = self.peer_upload(peer, folder, peer_bucket, "batch", self.moto, {},
                                   front.endpoint)
            self.row(sec, f"TCP connections vs {peer['label']}", f"{ours} conn, {wall:.2f} s",
                     f"{front.count() - before} conn, {got['wall']:.2f} s")
        if not self.peers():
            self.row(sec, "TCP connections", f"{ours} conn, {wall:.2f} s")
        front.close()
        shutil.rmtree(folder)
        self.target("connections_200x256KiB_keepalive", str(ours), f"<={TARGET_CONNECTIONS}",
                    ours <= TARGET_CONNECTIONS)

    # -- 3. check-out / edit / check-in ----------------------------------------------------
    def cycle(self):
        bucket = self.moto.bucket("bench-cycle")
        for label, size in (("1 MiB", MIB), ("100 MB", 104_857_600)):
            # A fresh host for each size: the larger file's figures carry nothing of the smaller's.
            host = self.connect(f"cycle-{size}", bucket)
            try:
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
        files, locks = 20_000, 3_000
        log(f"list_files: {files:,} entries, {locks:,} locks")
        bucket = self.moto.bucket("bench-list")
        host = self.connect("list", bucket)
        try:
            subprocess.run([self.opts.workspace, "seed", self.moto.endpoint, bucket, PASSPHRASE,
                            str(files), str(locks)], check=True, stdout=subprocess.DEVNULL)
            for which in ("first, nothing cached", "again, bucket unchanged"):
                lock_gets = self.moto.count_matching(f'"GET /{bucket}/.varnholt/locks/')
                got = self.measured_command(host, "list_files", {})
                lock_gets = self.moto.count_matching(f'"GET /{bucket}/.varnholt/locks/') - lock_gets
                rows = got["value"]
                held = sum(1 for r in rows if r.get("status") == "LockedByOther")
                if len(rows) != files or held != locks:
                    raise SystemExit(f"bench: list_files gave {len(rows)} rows, {held} locked")
                self.row(f"4 list_files {files:,} / {locks:,} locks", which,
                         f"{got['wall']:.3f} s, {requests_text(got['requests'])}, "
                         f"{lock_gets} lock reads")
            self.target("list_files_again_20000_3000", f"{got['wall']:.2f}s,{lock_gets}reads",
                        f"<{TARGET_LIST_AGAIN_S}s,0reads",
                        got["wall"] < TARGET_LIST_AGAIN_S and lock_gets == 0)
        finally:
            host.close()

        # Objects under the lock prefix that are no lock records, as anyone with the bucket's
        # keys could leave them: read once, then remembered by their ETag as records are.
        junk = 8_000
        log(f"list_files: {junk:,} junk lock objects")
        bucket = self.moto.bucket("bench-junk")
        host = self.connect("junk", bucket)
        try:
            subprocess.run([self.opts.workspace, "seed", self.moto.endpoint, bucket, PASSPHRASE,
                            "100", "0"], check=True, stdout=subprocess.DEVNULL)
            subprocess.run([self.opts.workspace, "junk", self.moto.endpoint, bucket, str(junk)],
                           check=True, stdout=subprocess.DEVNULL)
            sec = f"4 list_files 100 / {junk:,} junk locks"
            for which in ("first, nothing cached", "again, bucket unchanged"):
                lock_gets = self.moto.count_matching(f'"GET /{bucket}/.varnholt/locks/')
                got = self.measured_command(host, "list_files", {})
                lock_gets = self.moto.count_matching(f'"GET /{bucket}/.varnholt/locks/') - lock_gets
                self.row(sec, which, f"{got['wall']:.3f} s, {requests_text(got['requests'])}, "
                                     f"{lock_gets} lock reads, CPU {got['cpu']:.2f} s")
            # moto alone takes seconds to page through 8,000 keys, which no client can make up
            # for: the target is what the listing takes beyond the store's own paging of them.
            paging = statistics.median(self.moto.page_through(bucket, ".varnholt/locks/")
                                       for _ in range(3))
            self.row(sec, "the store paging the lock prefix (plain HTTP, median of 3)",
                     f"{paging:.3f} s")
            over = got["wall"] - paging
            self.target(f"list_files_again_{junk}_junk_over_paging",
                        f"{over:+.2f}s,{lock_gets}reads", f"<{TARGET_LIST_AGAIN_S}s,0reads",
                        over < TARGET_LIST_AGAIN_S and lock_gets == 0)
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
        sec = "5 memory 8 x 100 MB batch"
        self.row(sec, "peak RSS", self.rss_text(got))
        self.row(sec, "wall, CPU", f"{got['wall']:.2f} s, {got['cpu']:.2f} s")
        for peer in self.peers():
            log(f"memory: 8 x 100 MB, {peer['label']}")
            p = self.peer_upload(peer, folder, self.moto.bucket(f"bench-memory-{peer['key']}"),
                                 "mem", self.moto, {})
            self.row(sec, f"peak RSS vs {peer['label']}", self.rss_text(got),
                     f"{p['peak']:.0f} MiB (whole process)")
            self.row(sec, f"wall, CPU vs {peer['label']}", f"{got['wall']:.2f} s, {got['cpu']:.2f} s",
                     f"{p['wall']:.2f} s, {p['cpu']:.2f} s")
        shutil.rmtree(folder)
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
        frame = large["frames"]["median"]
        self.target("scroll_frame_median_10000", f"{frame:.0f}ms", f"<={TARGET_SCROLL_FRAME_MS}ms",
                    frame <= TARGET_SCROLL_FRAME_MS)
        idle = large.get("idle")
        if idle:
            self.browser_idle = idle
            split = ", ".join(f"{n} {v:.3f}" for n, v in sorted(idle.get("by_process", {}).items()))
            self.row("7 window idle (Xvfb, no GPU)",
                     f"browser, 10,000 files: idle CPU over {idle.get('span_s', 10):.0f} s "
                     "(one refresh), all processes",
                     f"{idle['cpu_per_s']:.3f} s/s ({split})")
            sizes = ", ".join(f"{n} {v:.0f}" for n, v in sorted(idle.get("pss_by_process", {}).items()))
            self.row("7 window idle (Xvfb, no GPU)", "browser, 10,000 files: idle PSS, all processes",
                     f"{idle['pss_mib']:.0f} MiB ({sizes})")
            self.target("browser_idle_cpu_10000", f"{idle['cpu_per_s']:.3f}s/s",
                        f"<={TARGET_IDLE_CPU}s/s", idle["cpu_per_s"] <= TARGET_IDLE_CPU)

    # -- 7. the idle window ----------------------------------------------------------------
    def idle_launches(self, exe, extra=()):
        here = os.path.dirname(os.path.abspath(__file__))
        out = subprocess.run([sys.executable, os.path.join(here, "window_idle.py"), exe, "--json",
                              *extra], check=True, capture_output=True, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])

    def window_idle(self):
        # The program alone on a fresh home and again on the data that launch left, each under
        # its own virtual display (no GPU here, so WebKit renders in software), beside a bare
        # WebKitGTK window started the same way.
        exe = os.path.join(self.opts.build, "shell", "varnholt")
        bare = os.path.join(self.opts.build, "bench", "bare_webview")
        sec = "7 window idle (Xvfb, no GPU)"
        if not os.access(exe, os.X_OK) or not shutil.which("xvfb-run"):
            self.row(sec, "cold start, idle PSS and CPU", "(shell not built or no xvfb-run)")
            for fig in ("window_idle_pss_over_bare", "window_idle_cpu", "first_paint_over_bare"):
                self.target(fig, "n/a", "no window", None)
            return
        log("window: cold start and idle, fresh home and relaunch")
        got = self.idle_launches(exe)
        peer = ticking = None
        if os.access(bare, os.X_OK):
            log("window: a bare WebKitGTK window, the same way")
            peer = self.idle_launches(bare)
            log("window: a bare WebKitGTK window that changes one text a second")
            wrapper = os.path.join(self.tmp, "bare-ticking")
            with open(wrapper, "w") as f:
                f.write(f"#!/bin/sh\nexec {bare} --ticking\n")
            os.chmod(wrapper, 0o755)
            ticking = self.idle_launches(wrapper)
        worst_cpu = 0.0
        for label in ("fresh", "relaunch"):
            r = got[label]
            b = peer[label] if peer else None
            fp = r["first_paint_s"]
            bfp = b["first_paint_s"] if b else None
            self.row(sec, f"{label}: start to first paint",
                     f"{fp:.3f} s" if fp is not None else "no paint seen in 30 s",
                     f"{bfp:.3f} s (bare web view)" if bfp is not None else "")
            procs = ", ".join(f"{n} {v['pss_mib']:.0f}" for n, v in sorted(r["processes"].items()))
            self.row(sec, f"{label}: idle PSS, all processes",
                     f"{r['idle_pss_mib']:.0f} MiB ({procs})",
                     f"{b['idle_pss_mib']:.0f} MiB (bare web view)" if b else "")
            self.row(sec, f"{label}: idle CPU, all processes", f"{r['idle_cpu_per_s']:.3f} s/s",
                     f"{b['idle_cpu_per_s']:.3f} s/s (bare web view)" if b else "")
            worst_cpu = max(worst_cpu, r["idle_cpu_per_s"])
            if b and fp is not None and bfp is not None:
                self.target(f"first_paint_over_bare_{label}", f"{fp - bfp:+.2f}s",
                            f"<=+{TARGET_FIRST_PAINT_OVER_BARE_S}s",
                            fp - bfp <= TARGET_FIRST_PAINT_OVER_BARE_S)
            else:
                self.target(f"first_paint_over_bare_{label}", "n/a", "no peer or no paint", None)
        self.target("window_idle_cpu", f"{worst_cpu:.3f}s/s", f"<={TARGET_IDLE_CPU}s/s",
                    worst_cpu <= TARGET_IDLE_CPU)
        if peer:
            bare_pss = max(peer[label]["idle_pss_mib"] for label in ("fresh", "relaunch"))
            ours = max(got[label]["idle_pss_mib"] for label in ("fresh", "relaunch"))
            self.target("window_idle_pss_over_bare", f"{ours - bare_pss:+.0f}MiB",
                        f"<=+{TARGET_IDLE_PSS_OVER_BARE_MIB}MiB",
                        ours - bare_pss <= TARGET_IDLE_PSS_OVER_BARE_MIB)
            idle = getattr(self, "browser_idle", None)
            if idle and ticking:
                # The browser must redraw "Synced Ns ago" every second.
                self.row(sec, "browser, 10,000 files: idle CPU beside a bare web view redrawing "
                         "one text a second", f"{idle['cpu_per_s']:.3f} s/s",
                         f"{ticking['fresh']['idle_cpu_per_s']:.3f} s/s (bare web view, ticking)")
            if idle:
                self.row(sec, "browser, 10,000 files: idle PSS over the bare web view",
                         f"{idle['pss_mib']:.0f} MiB", f"{bare_pss:.0f} MiB (bare web view)")
                self.target("browser_idle_pss_over_bare_10000", f"{idle['pss_mib'] - bare_pss:+.0f}MiB",
                            f"<=+{TARGET_IDLE_PSS_OVER_BARE_MIB}MiB",
                            idle["pss_mib"] - bare_pss <= TARGET_IDLE_PSS_OVER_BARE_MIB)
        else:
            self.target("window_idle_pss_over_bare", "n/a", "no bare web view built", None)

    # -- 8. a second scripts/run.sh --------------------------------------------------------
    def run_script(self):
        # What a developer waits for when nothing changed: the set-up check, the no-op build of
        # the executable and the start, to the window's first paint. One run first brings the
        # build up to date (it may be the first).
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        log("run.sh: bringing the build up to date")
        subprocess.run(["bash", os.path.join(here, "scripts", "setup.sh")], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["bash", os.path.join(here, "scripts", "build.sh"), "--target", "varnholt"],
                       check=True, stdout=subprocess.DEVNULL)
        wrapper = os.path.join(self.tmp, "run-sh")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec bash {os.path.join(here, 'scripts', 'run.sh')} \"$@\"\n")
        os.chmod(wrapper, 0o755)
        log("run.sh: a second run, nothing changed")
        got = self.idle_launches(wrapper, ("--settle", "0", "--span", "0.1"))
        times = [got[label]["first_paint_s"] for label in ("fresh", "relaunch")]
        sec = "8 scripts/run.sh, nothing changed"
        self.row(sec, "start to the window's first paint",
                 ", ".join(f"{t:.2f} s" if t is not None else "no paint" for t in times))
        seen = [t for t in times if t is not None]
        worst = max(seen) if seen else None
        self.target("run_sh_again_to_window", f"{worst:.2f}s" if worst is not None else "none",
                    f"<{TARGET_RUN_SCRIPT_S}s", worst is not None and worst < TARGET_RUN_SCRIPT_S)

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
        names = [p["label"] + " (" + p["argv"][0] + ")" for p in self.peers()]
        print("peers: " + (", ".join(names) if names else "no AWS CLI, no rclone") +
              ", a bare WebKitGTK window (bench/bare_webview.cpp)")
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
        small = "".join(f"{key}={value:.2f} " for key, value in self.summary.items()
                        if key.startswith("requests_per_file_"))
        for peer in self.aws_peers:
            key = f"upload_cpu_vs_{peer['key']}_200x256KiB"
            small += f"{key}={figure(key + '_signed', 2)}/{figure(key + '_unsigned', 2)} "
        # One line: the figures with a target and their verdicts, then the other ratios.
        print("bench: " + "; ".join(verdicts) + ("; " if verdicts else "") +
              f"seal_64MiB_streamed={figure('seal', 2)} sha256={figure('sha256', 2)} "
              f"upload_cpu_vs_floor={figure('upload_cpu_vs_floor_signed', 2)}/"
              f"{figure('upload_cpu_vs_floor_unsigned', 2)} (signed/unsigned) "
              + small +
              f"parse_growth_1e6={figure('parse_growth', 2)} "
              f"window_first_rows={figure('window_first_rows', 2)} "
              f"window_scroll_frame={figure('window_scroll_frame', 2)}")

    def run(self):
        try:
            for name in self.opts.only.split(","):
                # A part that fails (a command refused, a WebDriver step past its time-out) is
                # named in the table and the others still run.
                try:
                    getattr(self, name)()
                except (Exception, SystemExit) as e:
                    log(f"{name} failed: {e}")
                    self.show_host_diagnostics()
                    self.failed.append(name)
                    self.row(name, "FAILED", str(e).splitlines()[0][:160] if str(e) else repr(e))
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)
        self.print_table()
        if self.failed:
            print(f"bench: parts that failed: {', '.join(self.failed)}")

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
                    default="crypto,uploads,connections,cycle,listing,parse,memory,window,"
                            "window_idle,run_script",
                    help="comma-separated parts to run, in this order (default: all)")
    Bench(ap.parse_args()).run()


if __name__ == "__main__":
    main()

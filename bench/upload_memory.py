#!/usr/bin/env python3
"""Peak memory of one batch upload: eight files of 100 MB (the size cap) through
tools/varnholt-headless against a local moto server. Prints the host's peak RSS and fails
(exit 1) when it reaches 2.5 GB.

usage: bench/upload_memory.py BUILD_DIR [ENDPOINT]
Without ENDPOINT a moto server is started for the run (core/tests/support/moto.sh) and stopped
afterwards. A benchmark, not a unit test: it needs about 1 GB of scratch disk and of moto memory.
"""
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

FILES = int(os.environ.get("UPLOAD_MEMORY_FILES", "8"))
SIZE = 104_857_600
LIMIT_BYTES = 2_500_000_000
HERE = os.path.dirname(os.path.abspath(__file__))
MOTO_SH = os.path.join(HERE, "..", "core", "tests", "support", "moto.sh")


def make_files(folder):
    paths = []
    for i in range(FILES):
        path = os.path.join(folder, f"big-{i}.bin")
        with open(path, "wb") as f:
            # Distinct content (else the batch keeps one copy), the rest a hole.
            f.write(f"file {i} of the memory bench\n".encode())
            f.truncate(SIZE)
        paths.append(path)
    return paths


def run(build_dir, endpoint, scratch):
    bucket = "upload-memory-bench"
    urllib.request.urlopen(urllib.request.Request(f"{endpoint}/{bucket}", method="PUT"))
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    files = make_files(scratch)
    tool = os.path.join(build_dir, "tools", "varnholt-headless")
    env = dict(os.environ, HOME=home)
    host = subprocess.Popen([tool, "--keychain=memory"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=env, text=True)

    def request(rid, cmd, args):
        host.stdin.write(json.dumps({"id": rid, "cmd": cmd, "args": args}) + "\n")
        host.stdin.flush()
        for line in host.stdout:
            msg = json.loads(line)
            if msg.get("id") == rid:
                return msg

    setup = request(1, "setup_bucket", {"params": {
        "endpoint": endpoint, "bucket": bucket, "access_key": "testing",
        "secret_key": "testing", "region": "us-east-1", "passphrase": "memory bench",
        "display_name": "Bench", "default_lock_type": "timed", "default_ttl_hours": 2}})
    if "err" in setup:
        sys.exit(f"setup_bucket failed: {setup['err']}")
    reply = request(2, "upload_files_batch", {"filePaths": files})
    host.stdin.close()
    host.stdout.read()
    _, status, usage = os.wait4(host.pid, 0)
    host.returncode = status
    if "err" in reply or len(reply.get("ok", [])) != FILES:
        sys.exit(f"batch did not store all files: {reply}")
    peak = usage.ru_maxrss * 1024  # kilobytes on Linux
    print(f"upload_memory: {FILES} x {SIZE} bytes, peak RSS {peak / 1e9:.2f} GB "
          f"(limit {LIMIT_BYTES / 1e9:.1f} GB)")
    return peak < LIMIT_BYTES


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="varnholt-upload-memory-") as scratch:
        if len(sys.argv) > 2:
            ok = run(build_dir, sys.argv[2].rstrip("/"), scratch)
        else:
            state = os.path.join(scratch, "moto")
            subprocess.run([MOTO_SH, "start", state], check=True, stdout=subprocess.DEVNULL)
            try:
                with open(os.path.join(state, "port")) as f:
                    port = f.read().strip()
                ok = run(build_dir, f"http://127.0.0.1:{port}", scratch)
            finally:
                subprocess.run([MOTO_SH, "stop", state], check=False)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

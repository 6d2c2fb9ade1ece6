#!/usr/bin/env python3
"""Task list requests per second: hangrix-server against a Flask + gunicorn peer on the same
database (bench/peer/peer_app.py; Debian's python3-flask and gunicorn).

  compare_peer.py BUILD_DIR DATA_DIR [--before OLD_SERVER] [--seconds 10] [--clients 8]

DATA_DIR is a data directory filled by hangrix-datagen (it is copied). Each server answers
GET /api/aircraft/ID/imported-tasks for one aircraft to CLIENTS clients for SECONDS, a new
connection per request; the server's CPU time per answer comes from /proc. hangrix-server is
measured as browsers ask: without and with gzip offered, and revalidating with If-None-Match.
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICKS


def group_pids(pgid):
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.getpgid(int(name)) == pgid:
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def wait_for(port, path="/"):
    for _ in range(600):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", path)
            c.getresponse().read()
            c.close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit(f"nothing answers on port {port}")


def call(port, method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    h = dict(headers or {})
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        h["Content-Type"] = "application/json"
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    payload = r.read()
    result = (r.status, payload, dict(r.getheaders()))
    c.close()
    return result


def login(port):
    account = {"username": "bench", "email": "b@example.com", "password": "bench-password-1"}
    call(port, "POST", "/api/auth/register", account)
    status, _, headers = call(port, "POST", "/api/auth/login",
                              {"username": "bench", "password": "bench-password-1"})
    if status != 200:
        raise SystemExit(f"login failed: {status}")
    return headers["Set-Cookie"].split(";")[0]


def measure(rate_tool, port, path, seconds, clients, pids, headers):
    before = cpu_seconds(pids)
    out = subprocess.run([rate_tool, str(port), path, str(seconds), str(clients)] + headers,
                         check=True, capture_output=True, text=True).stdout
    cpu = cpu_seconds(pids) - before
    result = json.loads(out)
    result["cpu_ms_per_request"] = cpu * 1000 / max(1, result["requests"])
    return result


def start_hangrix(server, data, port):
    env = dict(os.environ, HANGRIX_DATA_DIR=data, PORT=str(port), SECRET_KEY="compare-peer")
    proc = subprocess.Popen([server], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_for(port, "/api/auth/me")
    return proc


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build_dir")
    p.add_argument("data_dir")
    p.add_argument("--before")
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--clients", type=int, default=8)
    a = p.parse_args()
    rate_tool = os.path.join(a.build_dir, "bench", "hangrix-request-rate")
    server = os.path.join(a.build_dir, "bin", "hangrix-server")
    work = tempfile.mkdtemp(prefix="hangrix-peer-")
    shutil.copy(os.path.join(a.data_dir, "aircraft_maintenance.db"), work)
    os.makedirs(os.path.join(work, "uploads"))
    rows = []
    procs = []
    try:
        port = free_port()
        proc = start_hangrix(server, work, port)
        procs.append(proc)
        cookie = login(port)
        status, body, _ = call(port, "GET", "/api/aircraft", headers={"Cookie": cookie})
        fleet = json.loads(body)
        aircraft_id = fleet[len(fleet) // 2]["id"]
        path = f"/api/aircraft/{aircraft_id}/imported-tasks"
        _, _, headers = call(port, "GET", path, headers={"Cookie": cookie})
        tag = headers.get("ETag", "")
        cases = [
            ("hangrix-server", []),
            ("hangrix-server, gzip offered", ["Accept-Encoding: gzip"]),
            ("hangrix-server, If-None-Match", [f"If-None-Match: {tag}"]),
        ]
        for name, extra in cases:
            r = measure(rate_tool, port, path, a.seconds, a.clients, [proc.pid],
                        [f"Cookie: {cookie}"] + extra)
            rows.append((name, r))
        proc.terminate()
        proc.wait()
        procs.remove(proc)

        if a.before:
            # The earlier build on a copy of the same data (its own start-up writes nothing new).
            old = tempfile.mkdtemp(prefix="hangrix-peer-old-")
            shutil.copy(os.path.join(a.data_dir, "aircraft_maintenance.db"), old)
            os.makedirs(os.path.join(old, "uploads"))
            port = free_port()
            proc = start_hangrix(a.before, old, port)
            procs.append(proc)
            cookie = login(port)
            for name, extra in [("before", []), ("before, gzip offered", ["Accept-Encoding: gzip"])]:
                r = measure(rate_tool, port, path, a.seconds, a.clients, [proc.pid],
                            [f"Cookie: {cookie}"] + extra)
                rows.append((name, r))
            proc.terminate()
            proc.wait()
            procs.remove(proc)
            shutil.rmtree(old, ignore_errors=True)

        port = free_port()
        env = dict(os.environ, HANGRIX_DATA_DIR=work)
        peer = subprocess.Popen(
            ["gunicorn", "-w", str(a.clients), "-b", f"127.0.0.1:{port}", "--chdir", HERE,
             "--log-level", "warning", "peer_app:app"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        procs.append(peer)
        wait_for(port)
        status, body, _ = call(port, "GET", path)
        if status != 200:
            raise SystemExit(f"peer answered {status}")
        r = measure(rate_tool, port, path, a.seconds, a.clients, group_pids(peer.pid), [])
        rows.append(("Flask + gunicorn peer", r))
    finally:
        for proc in procs:
            try:
                os.killpg(proc.pid, signal.SIGTERM) if proc.args[0] == "gunicorn" else proc.terminate()
            except OSError:
                pass
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)

    peer_rate = rows[-1][1]["rate"]
    print(f"{'server':32s} {'req/s':>9s} {'x peer':>7s} {'CPU ms/req':>11s} {'kB/answer':>10s}"
          "  statuses")
    for name, r in rows:
        kb = r["bytes"] / max(1, r["requests"]) / 1024
        print(f"{name:32s} {r['rate']:9.1f} {r['rate'] / peer_rate:7.1f} "
              f"{r['cpu_ms_per_request']:11.2f} {kb:10.1f}  {r['statuses']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

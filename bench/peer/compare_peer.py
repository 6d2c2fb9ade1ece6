#!/usr/bin/env python3
"""Task list requests per second: hangrix-server against a Flask + gunicorn peer on the same
database (bench/peer/peer_app.py; Debian's python3-flask and gunicorn).

  compare_peer.py BUILD_DIR DATA_DIR [--before OLD_SERVER] [--seconds 4] [--clients 8]
                  [--rounds 3]

DATA_DIR is a data directory filled by hangrix-datagen (it is copied). Each server answers
GET /api/aircraft/ID/imported-tasks for one aircraft to CLIENTS clients for SECONDS, a new
connection per request, in rounds that take turns; the server's CPU time per answer comes from
/proc. hangrix-server is measured as browsers ask: without and with gzip offered, and
revalidating with If-None-Match.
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
    p.add_argument("--seconds", type=float, default=4)
    p.add_argument("--clients", type=int, default=8)
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()
    rate_tool = os.path.join(a.build_dir, "bench", "hangrix-request-rate")
    server = os.path.join(a.build_dir, "bin", "hangrix-server")
    dirs, procs, cases = [], [], []

    def data_copy():
        d = tempfile.mkdtemp(prefix="hangrix-peer-")
        shutil.copy(os.path.join(a.data_dir, "aircraft_maintenance.db"), d)
        os.makedirs(os.path.join(d, "uploads"))
        dirs.append(d)
        return d

    try:
        # Every server runs from the start on its own copy of the data; the rounds take turns,
        # so that a change in the machine's load falls on all of them alike.
        work = data_copy()
        port = free_port()
        proc = start_hangrix(server, work, port)
        procs.append(proc)
        cookie = login(port)
        fleet = json.loads(call(port, "GET", "/api/aircraft", headers={"Cookie": cookie})[1])
        aircraft_id = fleet[len(fleet) // 2]["id"]
        path = f"/api/aircraft/{aircraft_id}/imported-tasks"
        tag = call(port, "GET", path, headers={"Cookie": cookie})[2].get("ETag", "")
        pids = [proc.pid]
        cases += [
            ("hangrix-server", port, pids, [f"Cookie: {cookie}"]),
            ("hangrix-server, gzip offered", port, pids,
             [f"Cookie: {cookie}", "Accept-Encoding: gzip"]),
            ("hangrix-server, If-None-Match", port, pids,
             [f"Cookie: {cookie}", f"If-None-Match: {tag}"]),
        ]
        if a.before:
            old_port = free_port()
            old = start_hangrix(a.before, data_copy(), old_port)
            procs.append(old)
            old_cookie = login(old_port)
            cases += [
                ("before", old_port, [old.pid], [f"Cookie: {old_cookie}"]),
                ("before, gzip offered", old_port, [old.pid],
                 [f"Cookie: {old_cookie}", "Accept-Encoding: gzip"]),
            ]
        peer_port = free_port()
        env = dict(os.environ, HANGRIX_DATA_DIR=work)
        peer = subprocess.Popen(
            ["gunicorn", "-w", str(a.clients), "-b", f"127.0.0.1:{peer_port}", "--chdir", HERE,
             "--log-level", "warning", "peer_app:app"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        procs.append(peer)
        wait_for(peer_port)
        if call(peer_port, "GET", path)[0] != 200:
            raise SystemExit("the peer does not answer the task list")
        cases.append(("Flask + gunicorn peer", peer_port, group_pids(peer.pid), []))

        results = {name: [] for name, *_ in cases}
        for _ in range(a.rounds):
            for name, port_, pids_, headers in cases:
                results[name].append(
                    measure(rate_tool, port_, path, a.seconds, a.clients, pids_, headers))
    finally:
        for proc in procs:
            try:
                if proc.args[0] == "gunicorn":
                    os.killpg(proc.pid, signal.SIGTERM)
                else:
                    proc.terminate()
            except OSError:
                pass
            proc.wait()
        for d in dirs:
            shutil.rmtree(d, ignore_errors=True)

    def median(values):
        values = sorted(values)
        return values[len(values) // 2]

    peer_rate = median([r["rate"] for r in results["Flask + gunicorn peer"]])
    print(f"{a.clients} clients, {a.rounds} rounds of {a.seconds:g} s each, medians")
    print(f"{'server':32s} {'req/s':>9s} {'x peer':>7s} {'CPU ms/req':>11s} {'kB/answer':>10s}")
    for name, rs in results.items():
        rate = median([r["rate"] for r in rs])
        cpu = median([r["cpu_ms_per_request"] for r in rs])
        kb = rs[0]["bytes"] / max(1, rs[0]["requests"]) / 1024
        statuses = sorted({k for r in rs for k in r["statuses"]})
        print(f"{name:32s} {rate:9.1f} {rate / peer_rate:7.1f} {cpu:11.2f} {kb:10.1f}  "
              f"statuses {','.join(statuses)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs hangrix-server on a copy of a generated fleet and records the fleet-wide answers.

  fleet_answers.py SERVER DATA_DIR OUT_DIR [--compare EXPECTED_DIR]

Saves each answer's body to OUT_DIR, prints its size and time, and the server's resident
memory (peak and idle after the load, from /proc). With --compare, the bodies must be byte for
byte those in EXPECTED_DIR (saved by another build on the same fleet), and exits 1 otherwise.
Paged fleet task lists are checked against slices of the whole list.
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rss_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Client:
    def __init__(self, port):
        self.port = port
        self.cookie = None

    def call(self, method, path, body=None, headers=None):
        # A fresh connection per request: the timing is the answer's, not a kept-alive socket's.
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        h = dict(headers or {})
        if self.cookie:
            h["Cookie"] = self.cookie
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        start = time.perf_counter()
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        payload = r.read()
        elapsed = time.perf_counter() - start
        cookie = r.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";")[0]
        result = (r.status, payload, elapsed, dict(r.getheaders()))
        c.close()
        return result


def main():
    args = sys.argv[1:]
    compare = None
    if "--compare" in args:
        i = args.index("--compare")
        compare = args[i + 1]
        del args[i : i + 2]
    server, data_dir, out_dir = args
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="hangrix-fleet-answers-")
    shutil.copy(os.path.join(data_dir, "aircraft_maintenance.db"), work)
    os.makedirs(os.path.join(work, "uploads"), exist_ok=True)
    port = free_port()
    env = dict(os.environ, HANGRIX_DATA_DIR=work, PORT=str(port), SECRET_KEY="fleet-answers")
    proc = subprocess.Popen([server], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        client = Client(port)
        for _ in range(600):
            try:
                client.call("GET", "/api/auth/me")
                break
            except OSError:
                time.sleep(0.1)
        status, body, _, _ = client.call("POST", "/api/auth/register",
                                         {"username": "bench", "email": "b@example.com",
                                          "password": "bench-password-1"})
        status, body, _, _ = client.call("POST", "/api/auth/login",
                                         {"username": "bench", "password": "bench-password-1"})
        if status != 200:
            raise SystemExit(f"login failed: {status} {body!r}")
        print(f"started: resident {rss_kb(proc.pid, 'VmRSS') // 1024} MB")
        aircraft = json.loads(client.call("GET", "/api/aircraft")[1])
        first = aircraft[len(aircraft) // 2]["id"] if aircraft else 1
        paths = [
            ("dashboard", "/api/dashboard"),
            ("aircraft", "/api/aircraft"),
            ("fleet_tasks", "/api/fleet/tasks"),
            ("fleet_tasks_overdue", "/api/fleet/tasks?status=overdue"),
            ("fleet_tasks_windows", "/api/fleet/tasks?status=due_soon&soon_days=90&soon_hrs=12.5"),
            ("aircraft_tasks", f"/api/aircraft/{first}/imported-tasks"),
            ("aircraft_detail", f"/api/aircraft/{first}"),
            ("search", "/api/search?q=insp"),
        ]
        peak = 0
        for name, path in paths:
            status, body, elapsed, _ = client.call("GET", path)
            peak = max(peak, rss_kb(proc.pid, "VmHWM"))
            with open(os.path.join(out_dir, name + ".json"), "wb") as f:
                f.write(body)
            print(f"{name:22s} {status} {len(body):>11,d} B {elapsed * 1000:9.1f} ms"
                  f"  peak {rss_kb(proc.pid, 'VmHWM') // 1024} MB")
            if compare:
                with open(os.path.join(compare, name + ".json"), "rb") as f:
                    if f.read() != body:
                        failures.append(name)
        # Pages of the fleet list are slices of the whole list.
        whole = json.loads(open(os.path.join(out_dir, "fleet_tasks.json"), "rb").read())
        for limit, offset in [(100, 0), (500, 1000), (50, len(whole) - 10), (10, len(whole) + 5)]:
            status, body, elapsed, _ = client.call(
                "GET", f"/api/fleet/tasks?limit={limit}&offset={offset}")
            page = json.loads(body) if status == 200 else None
            ok = page == whole[offset : offset + limit]
            print(f"page limit={limit} offset={offset}: {status} {len(body):,d} B "
                  f"{elapsed * 1000:.1f} ms {'ok' if ok else 'DIFFERS'}")
            if not ok:
                failures.append(f"page {limit}/{offset}")
        # Seven status reports of 2,000-task aircraft, then the server idles.
        for a in aircraft[:7]:
            status, body, elapsed, _ = client.call("GET", f"/api/aircraft/{a['id']}/report/status")
            if status != 200:
                failures.append(f"report {a['id']}")
        print(f"after 7 status reports: resident {rss_kb(proc.pid, 'VmRSS') // 1024} MB "
              f"(peak {rss_kb(proc.pid, 'VmHWM') // 1024} MB)")
        time.sleep(3)
        print(f"idle 3 s after the load: resident {rss_kb(proc.pid, 'VmRSS') // 1024} MB "
              f"(peak {rss_kb(proc.pid, 'VmHWM') // 1024} MB; of it anonymous "
              f"{rss_kb(proc.pid, 'RssAnon') // 1024} MB, files {rss_kb(proc.pid, 'RssFile') // 1024} MB)")
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    if compare:
        print("answers identical" if not failures else f"DIFFERENT: {', '.join(failures)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

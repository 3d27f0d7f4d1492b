#!/usr/bin/env python3
"""Soak of the desktop window: does the page's web process keep its memory over a long run?

    bench/desktop_soak.py [motion-tracker] [korvane_ui]

Starts `motion-tracker --simulate` on the UI port 9001 with update checks off, then korvane_ui under
Xvfb: its embedded server finds the port taken and steps aside, and the page shows the simulated
body of the running server. The resident memory of the window's WebKitWebProcess is read at minute 5
and at the end (10 minutes, or KORVANE_SOAK_MINUTES); the run fails when it grew by 10 % or more.
The programs default to the build folder's.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "ui", "shell", "testing"))
from window_test import Display, start_program, stop_program, write  # noqa: E402

PORT = 9001
WARM_UP_S = 5 * 60
LIMIT = 0.10


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def page_connected(port):
    """An established connection whose local end is the UI port: the page's WebSocket."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[1].endswith(f":{port:04X}") and fields[3] == "01":
                return True
    return False


def web_process_kb(group):
    """Resident memory (kB) of the WebKitWebProcess(es) in the program's process group."""
    total, found = 0, False
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            pgrp = int(stat[stat.rindex(")") + 2:].split()[2])
            if pgrp != group or not comm.startswith("WebKitWebProc"):
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
                        found = True
        except (OSError, ValueError):
            continue
    return total if found else None


def main():
    server = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/server/app/motion-tracker")
    program = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build/ui/shell/korvane_ui")
    minutes = float(os.environ.get("KORVANE_SOAK_MINUTES", "10"))
    for path in (server, program):
        if not os.access(path, os.X_OK):
            sys.exit(f"desktop_soak: build first, {path} is missing")
    if not port_free(PORT):
        sys.exit(f"desktop_soak: port {PORT} is in use")

    with tempfile.TemporaryDirectory() as root:
        settings = os.path.join(root, "server-settings")
        write(os.path.join(settings, "settings.json"), '{"updates": {"check": false}}')
        tracker = subprocess.Popen([server, "--simulate", "--port", str(PORT), "--settings-dir", settings,
                                    "--log-level", "warn"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        display = Display()
        window = None
        try:
            deadline = time.time() + 10
            while port_free(PORT):
                if time.time() > deadline or tracker.poll() is not None:
                    sys.exit("desktop_soak: motion-tracker did not take the port")
                time.sleep(0.1)
            env, window = start_program(program, root, display)
            started = time.time()

            deadline = started + 60
            while not page_connected(PORT):
                if time.time() > deadline or window.poll() is not None:
                    sys.exit("desktop_soak: the page did not connect to the running server")
                time.sleep(0.5)
            log = os.path.join(env["XDG_DATA_HOME"], "com.korvix.app", "logs", "korvane_ui.log")
            with open(log, errors="replace") as f:
                if "Embedded server not started" not in f.read():
                    sys.exit("desktop_soak: the window's own server did not step aside")

            # Shorter runs (for a quick look) measure from their half-way point.
            warm_up = min(WARM_UP_S, minutes * 30)
            time.sleep(max(0.0, started + warm_up - time.time()))
            first = web_process_kb(window.pid)
            time.sleep(max(0.0, started + minutes * 60 - time.time()))
            last = web_process_kb(window.pid)
            if first is None or last is None or window.poll() is not None or not page_connected(PORT):
                sys.exit("desktop_soak: the window or its web process ended, or the page lost the server")
            growth = (last - first) / first
            print(f"desktop_soak: WebKitWebProcess resident {first / 1024:.1f} MB at minute {warm_up / 60:g}, "
                  f"{last / 1024:.1f} MB at minute {minutes:g}: {growth * 100:+.1f} % (limit +{LIMIT * 100:.0f} %)")
            return 0 if growth < LIMIT else 1
        finally:
            if window is not None:
                stop_program(window)
            tracker.terminate()
            tracker.wait(timeout=10)
            display.close()


if __name__ == "__main__":
    sys.exit(main())

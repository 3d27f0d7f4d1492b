#!/usr/bin/env python3
"""Black-box tests of the desktop program.

    window_test.py command_line <program>   the maintenance switches, as subprocesses
    window_test.py server <program>         window, page and embedded server under Xvfb
    window_test.py busy_port <program>      a busy UI port, the command bridge and outside links
    window_test.py update <program> <installer>
                                            the page's update dialog installs a release from a
                                            loopback HTTPS server (korvane_ui_test)

Every case runs with HOME and the XDG folders in a temporary folder. The window cases use port
9001, so they must not run at the same time as each other.
"""
import base64
import glob
import hashlib
import http.server
import json
import os
import re
import signal
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message, file=sys.stderr)


def user_env(root):
    home = os.path.join(root, "home")
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return env


def vrpath_file(env):
    return os.path.join(env["XDG_CONFIG_HOME"], "openvr", "openvrpaths.vrpath")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- command line

def command_line(program):
    with tempfile.TemporaryDirectory() as root:
        env = user_env(root)
        driver = os.path.join(root, "driver", "korvane")
        write(os.path.join(driver, "driver.vrdrivermanifest"), '{"name": "korvane"}')
        bare = os.path.join(root, "bare")
        os.makedirs(bare)
        paths = vrpath_file(env)

        def run(*args):
            done = subprocess.run([program, *args], env=env, capture_output=True, timeout=30)
            check(done.stdout == b"" and done.stderr == b"", f"{args}: prints nothing ({done.stdout!r} {done.stderr!r})")
            return done.returncode

        # (arguments, paths file before (None: absent), exit code, whether the file may change)
        cases = [
            (["--register-driver", driver], None, 0, False),
            (["--unregister-driver"], None, 0, False),
            (["--register-driver", bare], '{"external_drivers": []}', 1, False),
            (["--register-driver"], '{"external_drivers": []}', 2, False),
            (["--unregister-driver"], "not json", 1, False),
            (["--register-driver", driver, "extra"], '{"external_drivers": []}', 0, True),
        ]
        for args, before, code, changes in cases:
            if before is None:
                if os.path.exists(paths):
                    os.remove(paths)
            else:
                write(paths, before)
            check(run(*args) == code, f"{args} with {before!r} ends with {code}")
            if before is None:
                check(not os.path.exists(paths), f"{args}: no paths file is created")
            elif not changes:
                check(read(paths) == before.encode(), f"{args}: the paths file is untouched")

        # The same folder twice: both succeed, the second leaves the bytes alone.
        write(paths, '{"external_drivers": [], "version": 1}')
        check(run("--register-driver", driver) == 0, "first registration")
        first = read(paths)
        check(driver.encode() in first, "the folder is listed")
        check(run("--register-driver", driver) == 0, "second registration")
        check(read(paths) == first, "the second registration writes nothing")
        check(run("--unregister-driver") == 0, "unregistration")
        check(driver.encode() not in read(paths), "the folder is gone after unregistration")


# ---------------------------------------------------------------- X display and the program

class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def start_program(program, root, display, extra_env=None, check_updates=False):
    env = user_env(root)
    write(vrpath_file(env), '{"external_drivers": []}\n')
    # Unless a case serves releases itself, nothing tries the network: no update checks.
    write(os.path.join(env["XDG_CONFIG_HOME"], "korvane", "settings.json"),
          json.dumps({"updates": {"check": check_updates}}))
    env["DISPLAY"] = display.name
    env.update(extra_env or {})
    out = open(os.path.join(root, "program.out"), "wb")
    # Its own process group, so the web processes it starts end with it.
    return env, subprocess.Popen([program], env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)


def stop_program(proc):
    """Kills the program with every process it started and waits until none is left: a web process still
    writing its shader cache would otherwise race the removal of the temporary folder."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    stop_group(proc.pid)


def stop_group(group):
    """Kills the process group `group` and waits until it is gone."""
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            return
        time.sleep(0.05)


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30).stdout


def find_window(env, root):
    deadline = time.time() + 60
    while time.time() < deadline:
        ids = xdotool(env, "search", "--onlyvisible", "--name", "^Korvane$").split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    said = read(os.path.join(root, "program.out")).decode(errors="replace")[-3000:]
    raise RuntimeError(f"the window did not appear; the program wrote:\n{said}")


def geometry(env, window):
    for line in xdotool(env, "getwindowgeometry", window).splitlines():
        if "Geometry:" in line:
            w, h = line.split(":")[1].strip().split("x")
            return int(w), int(h)
    return 0, 0


def wait_for(predicate, seconds, what):
    value = wait_for_quietly(predicate, seconds)
    check(value, f"in time: {what}")
    return value


def marker_shown(env, window):
    w, h = geometry(env, window)
    pixel = subprocess.run(["import", "-window", window, "-crop", f"1x1+{w // 2}+{h // 2}", "txt:-"], env=env,
                           capture_output=True, text=True, timeout=30).stdout
    return "srgb(18,171,52)" in pixel


# ---------------------------------------------------------------- WebSocket, enough for the tests

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_headers(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
    return lines[0], headers, rest


class Frames:
    def __init__(self, sock, rest=b""):
        self.sock, self.buffer = sock, rest

    def take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def message(self):
        payload = b""
        while True:
            b0, b1 = self.take(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self.take(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self.take(8))[0]
            mask = self.take(4) if b1 & 0x80 else None
            data = self.take(length)
            if mask:
                data = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
            if b0 & 0x0F in (0x8, 0x9, 0xA):
                if b0 & 0x0F == 0x8:
                    raise ConnectionError("close frame")
                continue
            payload += data
            if b0 & 0x80:
                return payload.decode()


def ws_client_first_message(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    status, _, rest = read_headers(sock)
    if " 101 " not in status:
        raise ConnectionError(status)
    text = Frames(sock, rest).message()
    sock.close()
    return json.loads(text)


class TestServer:
    """A WebSocket server on the UI port that records the handshakes and the messages."""

    def __init__(self, port):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.origins, self.messages = [], []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            _, headers, rest = read_headers(conn)
            self.origins.append(headers.get("origin"))
            accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + GUID).encode()).digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            frames = Frames(conn, rest)
            while True:
                self.messages.append(json.loads(frames.message()))
        except (OSError, ConnectionError, ValueError, KeyError):
            conn.close()

    def message(self, kind):
        return next((m for m in self.messages if m.get("type") == kind), None)

    def close(self):
        self.listener.close()


# ---------------------------------------------------------------- window cases

def server_case(program):
    with tempfile.TemporaryDirectory() as root:
        display = Display()
        env, proc = start_program(program, root, display)
        try:
            window = find_window(env, root)

            def state():
                try:
                    return ws_client_first_message(9001)
                except OSError:
                    return None
            first = wait_for(state, 30, "the embedded server answers on 9001")
            check(first and first.get("type") == "state", f"the first message is \"state\": {first}")
            driver = os.path.join(os.path.dirname(os.path.realpath(program)), "driver", "korvane")
            listed = json.loads(read(vrpath_file(env))).get("external_drivers")
            check(listed == [driver], f"the paths file lists {driver}: {listed}")

            check(geometry(env, window) == (1440, 900), f"the window opens at 1440x900: {geometry(env, window)}")
            xdotool(env, "windowsize", window, "800", "600")
            # Without a window manager the X server takes the smaller size first; the window then grows back
            # to its minimum.
            def resized():
                w, h = geometry(env, window)
                return (w, h) != (1440, 900) and w >= 1180 and h >= 720
            if not wait_for_quietly(resized, 10):
                check(False, f"the window answers the resize and stays at least 1180x720: {geometry(env, window)}")
            wait_for(lambda: marker_shown(env, window), 20, "the fixture page's marker colour shows")
        finally:
            stop_program(proc)
            display.close()


def busy_port_case(program):
    with tempfile.TemporaryDirectory() as root:
        server = TestServer(9001)
        display = Display()
        # A stub browser: the default handler of https in the first data folder GIO looks in.
        share = os.path.join(root, "share")
        opened = os.path.join(root, "opened.txt")
        stub = os.path.join(root, "stub-browser")
        fds = os.path.join(root, "browser-fds.txt")
        write(stub, f'#!/bin/sh\nls -l /proc/self/fd > "{fds}"\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(stub, 0o755)
        write(os.path.join(share, "applications", "stub-browser.desktop"),
              f"[Desktop Entry]\nType=Application\nName=Stub browser\nExec={stub} %u\n"
              "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        write(os.path.join(share, "applications", "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/https=stub-browser.desktop\n"
              "x-scheme-handler/http=stub-browser.desktop\n")
        env, proc = start_program(program, root, display, {"XDG_DATA_DIRS": share + ":/usr/local/share:/usr/share"})
        try:
            find_window(env, root)
            report = wait_for(lambda: server.message("fixture_bridge"), 30, "the fixture page reports")
            check(server.origins[:1] == ["korvane://localhost"], f"the page's Origin: {server.origins}")
            if report:
                check(report.get("echo") == {"resolved": {"echo": {"n": 7, "text": "ñ"}}}, f"echo: {report}")
                check(report.get("failing") == {"rejected": {"kind": "test", "message": "failed on purpose"}},
                      f"a failing command rejects with its JSON error: {report}")
                check(report.get("unknown") == {"rejected": "Command no_such_command not found"},
                      f"an unknown command: {report}")
            after = wait_for(lambda: server.message("fixture_after_link"), 15, "the page is still there after the link")
            check(after and after.get("href") == "korvane://localhost/", f"the view stays on the page: {after}")
            links = wait_for(lambda: os.path.exists(opened) and read(opened).decode().split(), 15,
                             "the system browser gets the link")
            check(links == ["https://127.0.0.1:9443/korvane-fixture-link"], f"the browser got: {links}")
            # Like every program it starts, the browser inherits standard input, output and error only (the
            # listing's own folder aside).
            listed = [l.split(" -> ") for l in read(fds).decode().splitlines() if " -> " in l]
            held = sorted(l[0].split()[-1] for l in listed if not re.fullmatch(r"/proc/\d+/fd", l[1]))
            check(held == ["0", "1", "2"], f"the browser holds only the standard streams: {listed}")

            log = os.path.join(env["XDG_DATA_HOME"], "com.korvix.app", "logs", "korvane_ui.log")
            expected = ("[korvane_ui_lib][warning] Embedded server not started: Port 9001 is busy. "
                        "Is another Korvane server running?: ")
            check(wait_for(lambda: os.path.exists(log) and expected in read(log).decode(), 10, "the warning"),
                  f"the log holds: {expected}")
        finally:
            stop_program(proc)
            display.close()
            server.close()


class ReleaseServer:
    """A loopback HTTPS server with a certificate made here; it answers `files` and records each request's
    path and Accept header. A path in `held` is answered once its event is set."""

    def __init__(self, root, files, held=None):
        self.ca_file = os.path.join(root, "release-cert.pem")
        key = os.path.join(root, "release-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.ca_file], check=True, capture_output=True, timeout=30)
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.requests.append((self.path, self.headers.get("Accept")))
                if self.path in (held or {}):
                    held[self.path].wait(180)
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.ca_file, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def paths(self):
        return [path for path, _ in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def update_case(program, installer):
    with tempfile.TemporaryDirectory() as root:
        # A key pair made here, and release 0.19.0: the same program again (without its debug information),
        # so the restarted program is a real one that must get the UI port.
        secret, public = os.path.join(root, "release.key"), os.path.join(root, "release.pub")
        subprocess.run(["minisign", "-G", "-W", "-s", secret, "-p", public], check=True, capture_output=True,
                       timeout=30)
        stub = os.path.join(root, "stub")
        os.makedirs(stub)
        subprocess.run(["strip", "--strip-debug", "-o", os.path.join(stub, "korvane_ui"), program], check=True,
                       timeout=60)
        shutil.copy2(installer, os.path.join(stub, "korvane-installer"))
        write(os.path.join(stub, "driver", "korvane", "driver.vrdrivermanifest"), '{"name": "korvane"}')

        files = {}
        # The manifest is answered only once the welcome dialog is closed: a click meant for "Get started"
        # that lands after the update dialog opened would hit its backdrop and dismiss it.
        manifest = "/server/latest.json"
        answer_manifest = threading.Event()
        server = ReleaseServer(root, files, {manifest: answer_manifest})
        out = os.path.join(root, "release")
        subprocess.run([os.path.join(ROOT, "scripts", "make-release"), stub, secret, "0.19.0", server.url, out],
                       check=True, capture_output=True, timeout=60)
        archive = "/korvane-0.19.0-linux-x86_64.tar.gz"
        files[manifest] = read(os.path.join(out, "latest.json"))
        files[archive] = read(out + archive)

        # The running program in an install tree of its own, which the install replaces.
        tree = os.path.join(root, "install", "korvane")
        os.makedirs(os.path.join(tree, "driver", "korvane"))
        shutil.copy2(program, os.path.join(tree, "korvane_ui"))
        shutil.copy2(installer, os.path.join(tree, "korvane-installer"))
        write(os.path.join(tree, "driver", "korvane", "driver.vrdrivermanifest"), '{"name": "korvane"}')

        display = Display()
        restarted = None
        env, proc = start_program(os.path.join(tree, "korvane_ui"), root, display, {
            "KORVANE_TEST_RELEASE_SERVER": server.url,
            "KORVANE_TEST_DOWNLOADS_SITE": server.url,
            "KORVANE_TEST_UPDATE_PUBKEY": base64.b64encode(read(public)).decode(),
            "KORVANE_TEST_CA_FILE": server.ca_file,
        }, check_updates=True)
        try:
            window = find_window(env, root)
            wait_for(lambda: manifest in server.paths(), 60, "the page's check asks for the manifest")
            accept = next((a for p, a in server.requests if p == manifest), None)
            check(accept == "application/json", f"the manifest request accepts JSON: {accept}")

            # Under a dialog's backdrop only the dialog's primary button keeps the theme's full accent colour;
            # with no dialog open the accent is the sidebar's current step. A spot counts once two looks half a
            # second apart agree, so a dialog still fading in is never clicked.
            def settled_spot():
                first = accent_centre(env, window)
                time.sleep(0.5)
                return first if near(first, accent_centre(env, window)) else None

            def click(spot):
                xdotool(env, "mousemove", "--window", window, str(spot[0]), str(spot[1]), "click", "1")
                # Off the button again: a hovered button is not of the accent colour.
                xdotool(env, "mousemove", "--window", window, "1", "1")

            # A fresh profile opens on the welcome dialog, whose "Get started" closes it.
            welcome = wait_for(settled_spot, 60, "the welcome dialog shows its button")

            def page_shown():
                spot = settled_spot()
                if near(spot, welcome):
                    click(welcome)
                    return None
                return spot
            page = wait_for(page_shown, 60, "the welcome dialog's button closes it")
            answer_manifest.set()

            def install_pressed():
                if archive in server.paths():
                    return True
                spot = settled_spot()
                if not spot or near(spot, page):
                    return False
                click(spot)
                return wait_for_quietly(lambda: archive in server.paths(), 3)
            wait_for(install_pressed, 120, "the dialog's install button starts the download")
            try:
                code = proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, f"the program ends with 0 after starting the installer: {code}")
            program_file = os.path.join(tree, "korvane_ui")
            restarted = wait_for(lambda: process_running(program_file), 30, "the installer starts the new version")
            check(os.path.getsize(program_file) < os.path.getsize(program), "the install tree is swapped")
            left = glob.glob(os.path.join(root, "install", ".korvane-update-*"))
            check(left == [], f"no private folder is left: {left}")

            # The new program holds nothing of the old one: its server gets the UI port and answers.
            def state():
                try:
                    return ws_client_first_message(9001)
                except (OSError, ValueError):
                    return None
            first = wait_for(state, 60, "the restarted program's server answers on 9001")
            check(first and first.get("type") == "state", f"its first message is \"state\": {first}")
            log = read(os.path.join(env["XDG_DATA_HOME"], "com.korvix.app", "logs", "korvane_ui.log")).decode()
            check("Embedded server not started" not in log, f"every run's server started: {log[-2000:]}")
            # The same program came back, so the attempt at 0.19.0 settles as failed; it is settled all the same.
            check('Update attempt settled: Failed { to: "0.19.0" }' in log, f"the new run settles: {log[-2000:]}")
            state_file = json.loads(read(os.path.join(env["XDG_CONFIG_HOME"], "com.korvix.app", "update-state.json")))
            check(state_file.get("pending") is None, f"the attempt is settled: {state_file}")
            window = find_window(env, root)
            if os.environ.get("KORVANE_WINDOW_SHOTS"):
                # For a person to look at: the restarted page once a button of the accent colour has settled.
                wait_for_quietly(settled_spot, 30)
                subprocess.run(["import", "-window", window, os.path.join(os.environ["KORVANE_WINDOW_SHOTS"],
                                                                          "restarted.png")], env=env, timeout=30)
        finally:
            answer_manifest.set()
            stop_program(proc)
            if restarted:
                # The installer started it in a session of its own; its web processes are in its group.
                stop_group(restarted)
            display.close()
            server.close()


def process_running(program_file):
    """The id of a running process of `program_file`, or None."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program_file:
                return int(pid)
        except OSError:
            pass
    return None


ACCENT = bytes((0x00, 0xE5, 0xFF))  # the default theme's accent colour


def accent_centre(env, window):
    """The centre of the pixels of the accent colour in the window, or None when fewer than a button's."""
    shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=env, capture_output=True,
                          timeout=30).stdout
    try:
        _, size, _, pixels = shot.split(b"\n", 3)
        width = int(size.split()[0])
    except ValueError:
        return None
    xs, ys, at = 0, 0, pixels.find(ACCENT)
    count = 0
    while at >= 0:
        if at % 3 == 0:
            xs, ys, count = xs + (at // 3) % width, ys + (at // 3) // width, count + 1
        at = pixels.find(ACCENT, at + 1)
    return (xs // count, ys // count) if count > 500 else None


def near(a, b):
    return a is not None and b is not None and abs(a[0] - b[0]) + abs(a[1] - b[1]) < 20


def wait_for_quietly(predicate, seconds):
    """The predicate's first true value within `seconds`, or a false one."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return None


if __name__ == "__main__":
    case, program = sys.argv[1], os.path.abspath(sys.argv[2])
    if case == "update":
        update_case(program, os.path.abspath(sys.argv[3]))
    else:
        {"command_line": command_line, "server": server_case, "busy_port": busy_port_case}[case](program)
    if FAILURES:
        sys.exit(1)
    print("ok")

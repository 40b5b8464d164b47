#!/usr/bin/env python3
"""End-to-end runs of the Windows updater under Wine.

Usage: e2e.py [--bits 32|64] REPO BUILD_DIR DEPS_PREFIX [CASE...]

Builds an updater.exe (32-bit by default: the shipped program; DEPS_PREFIX
must match) that trusts throw-away keys and a loopback server, publishes
releases of a small stand-in application (tests/wine/zul_app.c) signed with
Authenticode (osslsigncode) and then minisign (scripts/publish), and runs
the real updater.exe in a fresh Wine prefix, one install folder per case.
The HTTPS cases use a second build whose server is https://localhost/ and a
certificate authority made for the run that only the prefix trusts; the
proxy cases set the proxy in the prefix's registry, as Windows' settings
do. Prints one line per case and a closing "N passed, N failed" line.
"""

import base64
import hashlib
import http.client
import http.server
import os
import pathlib
import re
import shlex
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

# The loader and MinGW target of each build. The 64-bit loader is called
# directly: once wine32 is installed, /usr/bin/wine starts the 32-bit one.
ARCHITECTURES = {
    "32": ("/usr/lib/wine/wine", "i686-w64-mingw32", "mingw-i686.cmake"),
    "64": ("/usr/lib/wine/wine64", "x86_64-w64-mingw32", "mingw-x86_64.cmake"),
}
WINESERVER = "/usr/lib/wine/wineserver"
# As root, Windows programs run as this user: the native end-to-end tests
# stop every process of their own user named ZUL.exe, and must not reach
# the stand-in application if both suites run at once.
WINE_USER = 65534
PUBLISHER = "ZUL Test Publisher"
# The updater under test accepts a former name of the publisher too.
ACCEPTED_PUBLISHERS = f"Editor Anterior|{PUBLISHER}"
OTHER_PUBLISHER = "Otro Editor"
TAG = "120"

ANNOUNCEMENT = b"Actualizando a ZUL 1.2.0 ...(despues de la descarga, se iniciara el ZUL)\r\n"
CLOSING = b"\r\n\r\nPuedes cerrar esta ventana..."
WAITING = (b"Otra ejecucion del actualizador esta en curso en esta carpeta; "
           b"esperando a que termine...\r\n")
PROGRESS_LINE = rb"(\d+\.\d{6})/(\d+\.\d{6}) Kbytes\| \d+ kbps \| ETA: \d+:\d+ s\t\t\r"
SECURE_CONNECTION_FAILED = "no se pudo establecer una conexion segura con el servidor"
INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          **options)


class Server:
    """A static HTTP server on 127.0.0.1 whose folder can change per case."""

    def __init__(self):
        self.root = None
        self.requests = []
        self.ranges = []  # (path, first byte) of every 206 answer
        self.trickle = 0  # seconds over which a body of over 1 KiB is sent
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=server.root, **kwargs)

            def log_message(self, *args):
                server.requests.append(self.path)

            def copyfile(self, source, destination):
                data = source.read()
                pieces = 20 if server.trickle and len(data) > 1024 else 1
                size = -(-len(data) // pieces)
                for start in range(0, len(data), size):
                    if pieces > 1:
                        time.sleep(server.trickle / pieces)
                    destination.write(data[start:start + size])

            def do_GET(self):
                # "Range: bytes=N-", guarded by If-Range with Last-Modified.
                match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
                path = pathlib.Path(self.translate_path(self.path))
                if not match or not path.is_file():
                    return super().do_GET()
                data, start = path.read_bytes(), int(match[1])
                modified = self.date_time_string(path.stat().st_mtime)
                if self.headers.get("If-Range", modified) != modified or start >= len(data):
                    return super().do_GET()
                server.ranges.append((self.path, start))
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                self.send_header("Content-Length", str(len(data) - start))
                self.send_header("Last-Modified", modified)
                self.end_headers()
                self.wfile.write(data[start:])

        self.httpd = self.make_server(Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def make_server(self, handler):
        return http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class TlsServer(Server):
    """The same server over TLS; each case picks the certificate it shows."""

    def __init__(self):
        self.context = None
        super().__init__()

    def use(self, chain, key):
        """Shows this certificate; None for both answers in plain HTTP."""
        context = None
        if chain:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(chain, key)
        self.context = context

    def make_server(self, handler):
        server = self

        class Httpd(http.server.ThreadingHTTPServer):
            def get_request(self):
                connection, address = self.socket.accept()
                if not server.context:
                    return connection, address
                # The handshake happens in the request's thread, on first read.
                return server.context.wrap_socket(connection, server_side=True,
                                                  do_handshake_on_connect=False), address

            def handle_error(self, request, address):
                pass  # refused handshakes are what some cases expect

        return Httpd(("127.0.0.1", 0), handler)


class Proxy:
    """A forward HTTP proxy on 127.0.0.1 that records each URL it is asked
    for and fetches it from the loopback server."""

    def __init__(self):
        self.requests = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                proxy.requests.append(self.path)
                target = re.match(r"http://([^/:]+):(\d+)(/.*)", self.path)
                if not target:
                    self.send_error(400)
                    return
                origin = http.client.HTTPConnection(target[1], int(target[2]), timeout=30)
                origin.request("GET", target[3])
                answer = origin.getresponse()
                body = answer.read()
                origin.close()
                self.send_response(answer.status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = f"127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def closed_port():
    """A loopback port where nothing listens: connections are refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class World:
    """Keys, certificates, releases, the test build and the Wine prefix."""

    def __init__(self, repo, build, deps, work, bits):
        self.repo, self.build, self.deps, self.work = repo, build, deps, work
        self.wine, self.triplet, self.toolchain = ARCHITECTURES[bits]
        self.env = dict(os.environ, WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", HOME=str(work / "home"))
        # The publishing scripts probe a Windows build of the updater under
        # this Wine, as the cases run it (zul-check, ZUL_WINE).
        wine_for_the_check = work / "wine-for-the-check"
        settings = " ".join(f"{name}={shlex.quote(self.env[name])}"
                            for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "HOME"))
        wine_for_the_check.write_text(
            f"#!/bin/sh\nexec env {settings} "
            f"{' '.join(shlex.quote(part) for part in self.wine_command(self.wine))} \"$@\"\n")
        wine_for_the_check.chmod(0o755)
        self.script_env = dict(os.environ, ZUL_WINE=str(wine_for_the_check))
        work.chmod(0o755)
        for folder in ("prefix", "home"):
            self.give((work / folder).resolve())
        self.server = Server()
        keys = work / "keys"
        keys.mkdir()
        for name in ("trusted", "other"):
            run("minisign", "-G", "-W", "-p", keys / f"{name}.pub", "-s", keys / f"{name}.key")
        self.minisign_key = keys / "trusted.key"
        self.other_minisign_key = keys / "other.key"
        self.public_key = (keys / "trusted.pub").read_text().splitlines()[1]
        for name, subject in (("publisher", PUBLISHER), ("other", OTHER_PUBLISHER)):
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-keyout", keys / f"{name}-cert.key", "-out", keys / f"{name}-cert.pem",
                "-subj", f"/CN={subject}", "-addext", "extendedKeyUsage=codeSigning")
        self.updater = self.build_updater(self.build, "updater",
                                          f"http://127.0.0.1:{self.server.port}/ZUL/")
        self.apps = {release: self.build_app(release) for release in ("old", "new")}
        self.start_wine()
        self.tls = None
        self.next_updater = None
        self.lingering = None

    def next_build(self):
        """Updater build 2, the same source with a higher UPDATER_BUILD, signed
        with Authenticode like a release; built on first use."""
        if not self.next_updater:
            exe = self.build_updater(self.build.with_name(self.build.name + "-next"), "updater-next",
                                     f"http://127.0.0.1:{self.server.port}/ZUL/",
                                     "-DUPDATER_BUILD=2")
            self.next_updater = self.authenticode(exe, "publisher", exe.with_name("signed.exe"))
        return self.next_updater

    def lingering_app(self):
        """The new release built to run on for two seconds once started, as
        the real application does; signed with Authenticode. Built on first
        use."""
        if not self.lingering:
            exe = self.work / "new-lingering.exe"
            run(f"{self.triplet}-gcc", "-O1", "-s", '-DRELEASE="new"', "-DLINGER_MS=2000", "-o", exe,
                self.repo / "tests/wine/zul_app.c", "-luser32")
            self.lingering = self.authenticode(exe, "publisher", exe.with_name("new-lingering-signed.exe"))
        return self.lingering

    def bad_build(self, kind):
        """An updater build that cannot run (tests/wine/bad_build.c): "crash"
        crashes at start, "missing_dll" imports a DLL that is not there;
        signed with Authenticode like a good build."""
        folder = self.work / f"bad-{kind}"
        folder.mkdir(exist_ok=True)
        exe = folder / "updater.exe"
        if kind == "crash":
            run(f"{self.triplet}-gcc", "-O1", "-DBAD_CRASH", "-o", exe,
                self.repo / "tests/wine/bad_build.c")
        else:
            (folder / "missing.def").write_text(
                "LIBRARY zulmissing.dll\nEXPORTS\nzul_missing_function\n")
            run(f"{self.triplet}-dlltool", "-d", folder / "missing.def", "-l",
                folder / "libmissing.a")
            run(f"{self.triplet}-gcc", "-O1", "-DBAD_MISSING_DLL", "-o", exe,
                self.repo / "tests/wine/bad_build.c", folder / "libmissing.a")
        return self.authenticode(exe, "publisher", folder / "signed.exe")

    def failing_candidate(self, how, at):
        """An updater build 2 that does its runs through build 2 itself but,
        at its `at`th watched start, crashes ("crash") or hangs ("hang")
        (tests/wine/candidate_build.c); signed with Authenticode like a good
        build."""
        real = self.next_build()
        folder = self.work / f"candidate-{how}-{at}"
        folder.mkdir(exist_ok=True)
        self.give(folder)
        exe = folder / "updater.exe"
        # Windows takes forward slashes in paths: no escapes in the defines.
        windows_path = lambda path: "Z:" + str(path)
        run(f"{self.triplet}-gcc", "-O1", f"-DFAIL_{how.upper()}", f"-DFAIL_AT={at}",
            f'-DREAL="{windows_path(real)}"', f'-DCOUNT="{windows_path(folder / "starts")}"',
            "-o", exe, self.repo / "tests/wine/candidate_build.c")
        return self.authenticode(exe, "publisher", folder / "signed.exe")

    def secure(self):
        """The HTTPS server and the updater that uses it, set up on first use:
        certificates for localhost from a certificate authority the prefix
        trusts, and ones it must refuse."""
        if self.tls:
            return
        tls = self.work / "tls"
        tls.mkdir()
        tls.chmod(0o755)

        def openssl(*arguments):
            run("openssl", *arguments, cwd=tls)

        for authority in ("trusted-ca", "rogue-ca"):
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", f"{authority}.key", "-out", f"{authority}.pem",
                    "-subj", f"/CN=ZUL Test {authority}",
                    "-addext", "basicConstraints=critical,CA:true",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        # name: (issuer, host, days); -1 days ends the validity before it starts.
        self.certificates = {"none": (None, None)}
        for name, (issuer, host, days) in {"trusted": ("trusted-ca", "localhost", "2"),
                                           "untrusted": ("rogue-ca", "localhost", "2"),
                                           "expired": ("trusted-ca", "localhost", "-1"),
                                           "other_host": ("trusted-ca", "zul.example", "2")}.items():
            (tls / f"{name}.ext").write_text(f"subjectAltName=DNS:{host}\n"
                                             "extendedKeyUsage=serverAuth\n")
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                    "-out", f"{name}.csr", "-subj", f"/CN={host}")
            openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem",
                    "-CAkey", f"{issuer}.key", "-CAcreateserial", "-days", days,
                    "-extfile", f"{name}.ext", "-out", f"{name}.pem")
            self.certificates[name] = (tls / f"{name}.pem", tls / f"{name}.key")
        openssl("x509", "-in", "trusted-ca.pem", "-outform", "der", "-out", "trusted-ca.der")
        (tls / "trusted-ca.der").chmod(0o644)
        helper = self.work / "trust_root.exe"
        run(f"{self.triplet}-gcc", "-O1", "-s", "-o", helper,
            self.repo / "tests/wine/trust_root.c", "-lcrypt32")
        run(*self.wine_command(self.wine, helper, "Z:" + str(tls / "trusted-ca.der")),
            env=self.env)
        server = TlsServer()
        self.https_updater = self.build_updater(
            self.build.with_name(self.build.name + "-https"), "updater-https",
            f"https://localhost:{server.port}/ZUL/")
        self.tls = server

    def set_proxy(self, proxy, bypass=""):
        """The proxy of the prefix's user, as Windows' settings store it (a
        fixed proxy, no automatic detection); None restores the default."""
        if proxy is None:
            subprocess.run(self.wine_command(self.wine, "reg", "delete", INTERNET_SETTINGS, "/v",
                                             "DefaultConnectionSettings", "/f"),
                           env=self.env, check=False, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return
        direct, named = 1, 2
        blob = struct.pack("<III", 0x46, 1, direct | named)
        for text in (proxy, bypass, ""):
            blob += struct.pack("<I", len(text)) + text.encode()
        blob += bytes(32)
        run(*self.wine_command(self.wine, "reg", "add", INTERNET_SETTINGS, "/v",
                               "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", blob.hex(),
                               "/f"), env=self.env)

    def wine_command(self, *command):
        """A command that runs as the Wine user (only root can switch)."""
        if os.geteuid() != 0:
            return [str(part) for part in command]
        return ["setpriv", f"--reuid={WINE_USER}", f"--regid={WINE_USER}", "--clear-groups",
                *(str(part) for part in command)]

    def give(self, path):
        """Creates `path` if needed and hands it to the Wine user."""
        path.mkdir(parents=True, exist_ok=True)
        if os.geteuid() == 0:
            for folder, _, files in os.walk(path):
                os.chown(folder, WINE_USER, WINE_USER)
                for name in files:
                    os.chown(os.path.join(folder, name), WINE_USER, WINE_USER)

    def build_updater(self, build, name, base_url, *settings):
        # Only the entry point differs between test builds: ccache compiles
        # the rest once (scripts/windows-build sets it up).
        launcher = [f"-DCMAKE_{language}_COMPILER_LAUNCHER=ccache" for language in ("C", "CXX")] \
            if shutil.which("ccache") else []
        run("cmake", "-S", self.repo, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            *launcher, *settings,
            f"-DCMAKE_TOOLCHAIN_FILE={self.repo}/cmake/{self.toolchain}",
            f"-DWINDOWS_DEPS_PREFIX={self.deps}", f"-DUPDATE_BASE_URL={base_url}",
            f"-DRELEASE_PUBLIC_KEY={self.public_key}", f"-DRELEASE_PUBLISHER={ACCEPTED_PUBLISHERS}",
            "-DTRANSFER_CONNECT_SECONDS=5", "-DTRANSFER_STALL_SECONDS=5",
            "-DUPDATER_PROBE_SECONDS=15", "-DCANDIDATE_SILENCE_SECONDS=10")
        run("cmake", "--build", build)
        # A copy where the Wine user can reach it, whatever the checkout's
        # permissions.
        folder = self.work / name
        folder.mkdir()
        for binary in [build / "updater.exe", *build.glob("*.dll")]:
            shutil.copy(binary, folder / binary.name)
        folder.chmod(0o755)
        return folder / "updater.exe"

    def build_app(self, release):
        exe = self.work / f"{release}.exe"
        run(f"{self.triplet}-gcc", "-O1", "-s", f'-DRELEASE="{release}"', "-o", exe,
            self.repo / "tests/wine/zul_app.c", "-luser32")
        return exe

    def start_wine(self):
        # Without an X display, windows need Wine's null display driver, and
        # the stand-in application needs a window to receive close requests.
        run(*self.wine_command(self.wine, "wineboot", "-i"), env=self.env)
        run(*self.wine_command(self.wine, "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                               "/d", "null", "/f"), env=self.env)
        # The driver is chosen when the prefix's server starts; a persistent
        # server then keeps each run's start short.
        subprocess.run(self.wine_command(WINESERVER, "-k"), env=self.env, check=False)
        subprocess.run(self.wine_command(WINESERVER, "-w"), env=self.env, check=False)
        # It runs on in the background: its output must not hold our pipe.
        subprocess.run(self.wine_command(WINESERVER, "-p"), env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The first program also starts Wine's services; let that happen now
        # rather than inside the first case.
        subprocess.run(self.wine_command(self.wine, "cmd", "/c", "exit"), env=self.env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(self.wine_command(WINESERVER, "-k"), env=self.env, check=False)
        self.server.close()
        if self.tls:
            self.tls.close()

    def authenticode(self, exe, cert, out):
        run("osslsigncode", "sign", "-certs", self.work / f"keys/{cert}-cert.pem",
            "-key", self.work / f"keys/{cert}-cert.key", "-n", "ZUL", "-in", exe, "-out", out)
        return out

    def script(self, name, *arguments):
        """Runs the publishing script `name`, which ends by checking what it
        wrote, Windows builds probed under this Wine."""
        return run(self.repo / "scripts" / name, *arguments, env=self.script_env)

    def publish(self, folder, release, minisign_key=None, olds=(), again=False):
        """Publishes `release` as TAG into `folder` (`again`: over the
        release published there before)."""
        options = [arg for old in olds for arg in ("--from", old)] + (["--replace"] if again else [])
        self.script("publish", TAG, release, minisign_key or self.minisign_key, folder, *options)
        return folder / "ZUL" / TAG / "ZUL.exe"

    @property
    def version_copy(self):
        return self.work / "prefix/drive_c/VERSION.txt"


# --- how each release of a case is made ------------------------------------

def signed_release(world, folder):
    release = world.authenticode(world.apps["new"], "publisher", folder / "new.exe")
    return world.publish(folder, release)


def other_publisher(world, folder):
    return world.publish(folder, world.authenticode(world.apps["new"], "other", folder / "new.exe"))


def unsigned(world, folder):
    return world.publish(folder, world.apps["new"])


def tampered(world, folder):
    # Changed after Authenticode signing, then published (minisign-signed)
    # as it is: only the Authenticode digest can tell.
    release = world.authenticode(world.apps["new"], "publisher", folder / "new.exe")
    data = bytearray(release.read_bytes())
    marker = data.find(b" started]")
    data[marker + 1] ^= 0x20
    release.write_bytes(bytes(data))
    return world.publish(folder, release)


def bad_minisign(world, folder):
    # A signature by the trusted key, but of another file.
    published = signed_release(world, folder)
    other = world.publish(folder / "other", world.apps["old"])
    shutil.copy(other.with_name("ZUL.exe.minisig"), published.with_name("ZUL.exe.minisig"))
    return published


def served_under_another_tag(world, folder):
    # Release 100 with its genuine signature, announced and served as 120.
    release = world.authenticode(world.apps["new"], "publisher", folder / "new.exe")
    world.script("publish", "100", release, world.minisign_key, folder)
    shutil.copytree(folder / "ZUL/100", folder / "ZUL" / TAG)
    (folder / "ZUL/VERSION.txt").write_bytes(b"\xef\xbb\xbf" + TAG.encode() + b"\n")


# --- checks -------------------------------------------------------------------

class Case:
    def __init__(self, world, name):
        self.world, self.name, self.problems = world, name, []
        self.folder = world.work / name
        self.install = self.folder / "install"
        self.install.mkdir(parents=True)
        (self.folder / "server").mkdir()
        self.old = world.authenticode(world.apps["old"], "publisher", self.folder / "old.exe")
        shutil.copy(self.old, self.install / "ZUL.exe")
        world.give(self.install)
        world.version_copy.unlink(missing_ok=True)
        self.resident = None

    def check(self, condition, problem):
        if not condition:
            self.problems.append(problem)

    def start_resident(self, mode, linger_ms):
        """Starts the installed application as a running program."""
        self.resident = subprocess.Popen(self.world.wine_command(self.world.wine, "ZUL.exe", mode, linger_ms),
                                         cwd=self.install,
                                         env=self.world.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "ready" not in self.events():
            time.sleep(0.1)
        if self.events() != ["ready"]:
            raise RuntimeError(f"the running application did not start: {self.events()}")

    def stop_resident(self):
        if self.resident:
            if self.resident.poll() is None:
                self.resident.kill()
            self.resident.wait()

    def events(self):
        path = self.install / "events.txt"
        return path.read_text().split() if path.exists() else []

    def run_updater(self, updater=None):
        started = time.monotonic()
        # Output goes to files: a Wine service started meanwhile may inherit
        # the handles and keep a pipe open long after the updater has ended.
        with open(self.folder / "stdout", "wb") as out, open(self.folder / "stderr", "wb") as err:
            result = subprocess.run(self.world.wine_command(self.world.wine,
                                                                    updater or self.world.updater),
                                    cwd=self.install, env=self.world.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=120)
        self.seconds = time.monotonic() - started
        self.status, self.out = result.returncode, (self.folder / "stdout").read_bytes()

    def run_updater_and_close_its_console(self, updater):
        """Runs `updater` and, a moment after the application it starts
        noted its start, kills it, as closing the console window ends every
        program it runs; then waits for the application to end."""
        before = len(self.started())
        with open(self.folder / "stdout", "wb") as out:
            process = subprocess.Popen(self.world.wine_command(self.world.wine, updater),
                                       cwd=self.install, env=self.world.env,
                                       stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and len(self.started()) == before:
                time.sleep(0.1)
            time.sleep(1)
            process.kill()
            process.wait()
        self.out = (self.folder / "stdout").read_bytes()
        # The lingering application runs on, then ends by itself.
        time.sleep(2)

    def run_updaters_together(self, count):
        """Starts `count` updaters in the install folder at once; returns
        the exit status and the output of each."""
        runs = []
        for number in range(count):
            out = open(self.folder / f"stdout{number}", "wb")
            runs.append((out, subprocess.Popen(
                self.world.wine_command(self.world.wine, self.world.updater), cwd=self.install,
                env=self.world.env, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.DEVNULL)))
        results = []
        for number, (out, process) in enumerate(runs):
            status = process.wait(timeout=120)
            out.close()
            results.append((status, (self.folder / f"stdout{number}").read_bytes()))
        return results

    def expect_installed(self, release, fetched=None, transferred=None):
        """`fetched` is the file that travelled: by default the compressed
        release, when scripts/publish wrote one; `transferred` is how much
        of it travelled in this run, when not all of it."""
        self.check(self.status == 0, f"exit status {self.status}, expected 0")
        installed = (self.install / "ZUL.exe").read_bytes()
        self.check(installed == release.read_bytes(), "ZUL.exe is not the published release")
        version = (release.parent.parent / "VERSION.txt").read_bytes()
        self.check(self.world.version_copy.read_bytes() == version,
                   "C:\\VERSION.txt is not a copy of the version file")
        self.check(self.started() == ["new"], f"started releases {self.started()}, expected new")
        pattern = (rb"\A(?P<stop>(?:[^\r\n]*\r\n)*?)" + re.escape(ANNOUNCEMENT) +
                   rb"(?P<progress>(?:" + PROGRESS_LINE + rb")+)" + re.escape(CLOSING) +
                   rb" \[new started\]\Z")
        match = re.match(pattern, self.out)
        if not match:
            self.problems.append(f"console output {self.out!r}")
            return
        # The stop command's report is all that comes before the announcement.
        self.check(b'"ZUL.exe"' in match["stop"], f"no stop command report in {match['stop']!r}")
        last = re.findall(PROGRESS_LINE, match["progress"])[-1]
        fetched = fetched or travelled(release)
        size = "%f" % ((transferred or fetched.stat().st_size) / 1024)
        self.check(last == (size.encode(), size.encode()),
                   f"last progress line {last}, expected {size}")

    def expect_untouched(self, status, message):
        self.check(self.status == status, f"exit status {self.status}, expected {status}")
        self.check((self.install / "ZUL.exe").read_bytes() == self.old.read_bytes(),
                   "the installed ZUL.exe was changed")
        leftovers = [p.name for p in self.install.iterdir() if p.name.endswith(".part")]
        self.check(not leftovers, f"temporary files left: {leftovers}")
        self.check(message.encode() in self.out, f"no {message!r} in {self.out!r}")
        # The installed application is still started, after the message.
        self.check(self.out.endswith(CLOSING + b" [old started]"),
                   f"output ends {self.out[-80:]!r}")

    def started(self):
        path = self.install / "started.txt"
        return path.read_text().split() if path.exists() else []


def happy_run(world, case):
    release = signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    # What a killed earlier run leaves beside its targets goes; look-alikes stay.
    stale = [case.install / "ZUL.exe.a1B2c3.part",
             world.version_copy.with_name("VERSION.txt.Zz9Yy8.part")]
    kept = [case.install / "ZUL.exe.a1B2c3.partial", case.install / "ZUL.exe.toolong1.part"]
    for path in stale + kept:
        path.write_bytes(b"stale")
    case.run_updater()
    case.expect_installed(release)
    case.check((case.install / "ZUL.exe.minisig").read_bytes() ==
               release.with_name("ZUL.exe.minisig").read_bytes(), "the signature was not kept")
    case.check(not any(path.exists() for path in stale), "stale temporary files were kept")
    case.check(all(path.exists() for path in kept), "files that are not temporary were removed")


def two_runs_at_once(world, case):
    """Two updaters started together in one folder: one waits for the other
    to end, the release travels once, and both start it."""
    release = signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    world.server.requests.clear()
    world.server.trickle = 4
    try:
        results = case.run_updaters_together(2)
    finally:
        world.server.trickle = 0
    waited = 0
    for status, out in results:
        case.check(status == 0, f"exit status {status}, expected 0: {out!r}")
        case.check(out.endswith(CLOSING + b" [new started]"), f"output ends {out[-80:]!r}")
        case.check(b"No se pudo" not in out, f"a failure reported: {out!r}")
        if WAITING in out:
            waited += 1
            case.check(b"ya esta instalado" in out, f"the run that waited: {out!r}")
    case.check(waited == 1, f"{waited} runs waited, expected 1")
    case.check((case.install / "ZUL.exe").read_bytes() == release.read_bytes(),
               "ZUL.exe is not the published release")
    fetched = [path for path in world.server.requests if path.startswith(f"/ZUL/{TAG}/ZUL.exe")
               and not path.endswith(".minisig")]
    case.check(fetched == [f"/ZUL/{TAG}/{travelled(release).name}"],
               f"release requests {fetched}, expected one")
    case.check(case.started() == ["new", "new"], f"started releases {case.started()}")
    case.check(not (case.install / "ZUL.exe.lock").exists(), "ZUL.exe.lock was left behind")


def patched_update(world, case):
    new = world.authenticode(world.apps["new"], "publisher", case.folder / "new.exe")
    release = world.publish(case.folder / "server", new, olds=[case.old])
    world.server.root = case.folder / "server"
    patches = list(release.parent.glob("patches/*.zst"))
    world.server.requests.clear()
    case.run_updater()
    case.check(len(patches) == 1, f"patches published: {patches}")
    if patches:
        case.expect_installed(release, fetched=patches[0])
    fetched = [path for path in world.server.requests if path.startswith(f"/ZUL/{TAG}/")]
    case.check(len(fetched) == 2 and fetched[1].startswith(f"/ZUL/{TAG}/patches/"),
               f"requests {fetched}, expected the signature and the patch")


def kept_transfer(validator_matches):
    """Half the release, kept by an earlier run: continued with a range, or
    fetched whole when its validator is not the server's any more."""
    def test(world, case):
        release = signed_release(world, case.folder / "server")
        world.server.root = case.folder / "server"
        data = release.read_bytes()
        # The kept transfer is named by the BLAKE2b digest (8 bytes) of the
        # release's file signature: bytes 10 to 74 of the signature line.
        lines = release.with_name("ZUL.exe.minisig").read_text().splitlines()
        release_id = hashlib.blake2b(base64.b64decode(lines[1])[10:74], digest_size=8).hexdigest()
        kept = case.install / f"ZUL.exe.{release_id}.raw.partial"
        half = len(data) // 2
        kept.write_bytes(data[:half])
        modified = release.stat().st_mtime + (0 if validator_matches else -3600)
        validator = http.server.BaseHTTPRequestHandler.date_time_string(None, modified)
        kept.with_name(kept.name + ".validator").write_text(f"{len(data)}\n{validator}\n")
        world.give(case.install)
        world.server.ranges.clear()
        case.run_updater()
        case.expect_installed(release, fetched=release, transferred=len(data) - half if validator_matches else None)
        expected = [(f"/ZUL/{TAG}/ZUL.exe", half)] if validator_matches else []
        case.check(world.server.ranges == expected, f"ranges served: {world.server.ranges}")
        left = sorted(path.name for path in case.install.iterdir() if "partial" in path.name)
        case.check(not left, f"kept transfer left behind: {left}")
    return test


def current_release_not_downloaded(world, case):
    release = signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    shutil.copy(release, case.install / "ZUL.exe")
    world.server.requests.clear()
    case.run_updater()
    case.check(case.status == 0, f"exit status {case.status}, expected 0")
    case.check(f"/ZUL/{TAG}/ZUL.exe" not in world.server.requests,
               f"the release was downloaded again: {world.server.requests}")
    case.check(b"ya esta instalado" in case.out, f"output {case.out!r}")
    case.check(case.out.endswith(CLOSING + b" [new started]"), f"output ends {case.out[-80:]!r}")


def signed_version_file(world, case):
    """The publisher's statement at the end of the version file: an expired
    one still installs, with a warning that names the day it expired; a
    valid one that names the installed release is all a run fetches."""
    server = case.folder / "server"
    release = signed_release(world, server)
    world.server.root = server
    version = server / "ZUL/VERSION.txt"
    covered = b"\xef\xbb\xbf" + TAG.encode() + b"\n"
    (case.folder / "covered").write_bytes(covered)
    now = int(time.time())
    expired_at = now - 3 * 24 * 3600
    digest = hashlib.blake2b(release.read_bytes()).hexdigest()
    run("minisign", "-S", "-s", world.minisign_key, "-m", case.folder / "covered",
        "-x", case.folder / "covered.minisig", "-t",
        f"timestamp:{now - 20 * 24 * 3600}\texpires:{expired_at}\tfile:VERSION.txt"
        f"\trelease:{digest}")
    version.write_bytes(covered + (case.folder / "covered.minisig").read_bytes())
    case.run_updater()
    case.expect_installed(release)
    day = time.strftime("%Y-%m-%d", time.gmtime(expired_at))
    warning = ("Aviso: la informacion del servidor de actualizaciones esta desactualizada: el "
               f"archivo de version http://127.0.0.1:{world.server.port}/ZUL/VERSION.txt "
               f"caduco el {day}.\r\n").encode()
    case.check(warning + ANNOUNCEMENT in case.out, f"no expiry warning in {case.out!r}")

    world.publish(server, release, again=True)
    world.server.requests.clear()
    case.run_updater()
    case.check(case.status == 0, f"exit status {case.status}, expected 0")
    case.check(world.server.requests == ["/ZUL/VERSION.txt"],
               f"requests {world.server.requests}, expected the version file alone")
    case.check(b"ya esta instalado" in case.out and b"Aviso" not in case.out,
               f"output {case.out!r}")
    case.check(case.out.endswith(CLOSING + b" [new started]"), f"output ends {case.out[-80:]!r}")
    case.check((case.install / "ZUL.exe.version-time").exists(), "no signing time kept")


def refused(make_release, message):
    def test(world, case):
        make_release(world, case.folder / "server")
        world.server.root = case.folder / "server"
        case.run_updater()
        case.expect_untouched(2, message)
    return test


def running_application(linger_ms):
    def test(world, case):
        release = signed_release(world, case.folder / "server")
        world.server.root = case.folder / "server"
        case.start_resident("resident", linger_ms)
        case.run_updater()
        case.resident.wait(timeout=30)
        case.check(case.events() == ["ready", "closing", "exited"],
                   f"application events {case.events()}, output {case.out[:120]!r}")
        case.expect_installed(release)
        # The old program kept its file locked while it lingered: the
        # replacement had to wait for it.
        case.check(case.seconds >= linger_ms / 1000, f"updater ended after {case.seconds:.1f} s")
    return test


def application_never_closes(world, case):
    signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    case.start_resident("stubborn", 0)
    case.run_updater()
    case.check("closing" in case.events(),
               f"application events {case.events()}, output {case.out[:120]!r}")
    case.check(case.resident.poll() is None, "the application ended by itself")
    case.expect_untouched(1, "sigue en uso despues de 10 segundos")
    case.check(case.seconds >= 10, f"updater gave up after {case.seconds:.1f} s")
    # Waited for once: a busy ZUL.exe does not send the run on to other ways.
    case.check(case.seconds < 18, f"updater gave up only after {case.seconds:.1f} s")


def travelled(release):
    """The file a release travels as when there is no patch for the
    installed one: the compressed copy, when scripts/publish wrote one."""
    compressed = release.with_name("ZUL.exe.zst")
    return compressed if compressed.exists() else release


def over_https(certificate):
    """A release served over TLS with one of the run's certificates: only
    the one from the authority the prefix trusts, for localhost, and valid
    now, may be used. "none" answers the handshake in plain HTTP."""
    def test(world, case):
        world.secure()
        release = signed_release(world, case.folder / "server")
        world.tls.root = case.folder / "server"
        world.tls.use(*world.certificates[certificate])
        world.tls.requests.clear()
        case.run_updater(world.https_updater)
        if certificate == "trusted":
            case.expect_installed(release)
            case.check(f"/ZUL/{TAG}/{travelled(release).name}" in world.tls.requests,
                       f"requests over TLS: {world.tls.requests}")
        else:
            case.expect_untouched(1, SECURE_CONNECTION_FAILED)
            case.check(f"/ZUL/{TAG}/ZUL.exe" not in world.tls.requests,
                       f"the release was served: {world.tls.requests}")
    return test


def through_system_proxy(world, case):
    release = signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    proxy = Proxy()
    world.server.requests.clear()
    try:
        world.set_proxy(proxy.address, "*.zul.example")
        case.run_updater()
    finally:
        world.set_proxy(None)
        proxy.close()
    case.expect_installed(release)
    base = f"http://127.0.0.1:{world.server.port}/ZUL/"
    expected = [base + "VERSION.txt", f"{base}{TAG}/ZUL.exe.minisig",
                f"{base}{TAG}/{travelled(release).name}"]
    case.check(all(url in proxy.requests for url in expected),
               f"the proxy saw {proxy.requests}, expected {expected}")
    # The server logs what reaches it; all of it must have come through the proxy.
    origin = f"http://127.0.0.1:{world.server.port}"
    relayed = {url[len(origin):] for url in proxy.requests if url.startswith(origin)}
    case.check(set(world.server.requests) <= relayed,
               f"direct requests besides the proxy's: {world.server.requests}")


def bypassed_host_goes_direct(world, case):
    release = signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    proxy = Proxy()
    try:
        world.set_proxy(proxy.address, "<local>;*.zul.example;127.0.0.*")
        case.run_updater()
    finally:
        world.set_proxy(None)
        proxy.close()
    case.expect_installed(release)
    case.check(not proxy.requests, f"the proxy saw {proxy.requests}")


def publish_updater_build(world, case, build, key=None):
    """Publishes the new release and `build` as updater build 2, signed with
    `key` (the trusted one by default; the version file stays signed by the
    trusted key), and copies the updater under test into a folder of its
    own. Returns the release and that folder's updater.exe."""
    server = case.folder / "server"
    release = signed_release(world, server)
    if key:
        # A build its own probe refuses, which the scripts' probe and check
        # would keep out first.
        world.script("publish-updater", "2", build, key, server, "--unchecked")
        world.script("renew-version", server, world.minisign_key, "--unchecked")
    else:
        world.script("publish-updater", "2", build, world.minisign_key, server)
    world.server.root = server
    program = case.folder / "program"
    shutil.copytree(world.updater.parent, program)
    world.give(program)
    world.server.requests.clear()
    return release, program / "updater.exe"


def updater_is_promoted_after_its_watched_runs(world, case):
    """An old updater.exe in a folder of its own gets build 2 as its
    candidate, which installs the release in the same run, watched; after
    three good runs (the last two finding the release current) build 2 takes
    the updater's place while the old one runs, and the next run, build 2's
    own, removes the old file it renamed aside."""
    build = world.next_build()
    release, updater = publish_updater_build(world, case, build)
    program = updater.parent
    candidate = program / "updater.exe.candidate" / "updater.exe"
    case.run_updater(updater)
    case.expect_installed(release)
    case.check(b"Actualizando el actualizador a la version 2 ...\r\n" in case.out,
               f"output {case.out[:300]!r}")
    case.check(updater.read_bytes() == world.updater.read_bytes(),
               "updater.exe was replaced before it proved itself")
    case.check(candidate.is_file() and candidate.read_bytes() == build.read_bytes(),
               f"build 2 is not the candidate: {case.out[:600]!r}")
    case.check(world.server.requests.count("/ZUL/VERSION.txt") == 2,
               f"requests {world.server.requests}: build 2 did not finish the run")
    for run_number in (2, 3):
        case.run_updater(updater)
        case.check(case.status == 0 and b"ya esta instalado" in case.out,
                   f"run {run_number}: status {case.status}, output {case.out[-200:]!r}")
        case.check(case.out.count(b"[new started]") == 1, f"run {run_number}: {case.out[-200:]!r}")
    case.check(updater.read_bytes() == build.read_bytes(), "build 2 was not promoted")
    case.check(not candidate.parent.exists(), "the candidate's folder is still there")
    aside = sorted(path.name for path in program.iterdir() if path.name.endswith(".old"))
    case.check(len(aside) == 1, f"files set aside: {aside}")
    case.run_updater(updater)
    case.check(case.status == 0 and b"ya esta instalado" in case.out,
               f"build 2's own run: status {case.status}, output {case.out[-200:]!r}")
    # The build it replaced stays beside it, for a start of build 2 cut short.
    left = sorted(path.name for path in program.iterdir() if path.name.startswith("updater.exe."))
    case.check(left == ["updater.exe.previous"], f"left beside updater.exe: {left}")


def console_closed_while_zul_runs(world, case):
    """Build 2 is the candidate, and the console of each run is closed while
    ZUL.exe runs (every program of that console ends): each run counts all
    the same, since it is counted once its work is done, and after the third
    build 2 takes the updater's place; the next run is its own."""
    server = case.folder / "server"
    release = world.publish(server, world.authenticode(world.lingering_app(), "publisher",
                                                       case.folder / "new.exe"))
    build = world.next_build()
    run(world.repo / "scripts/publish-updater", "2", build, world.minisign_key, server)
    world.server.root = server
    program = case.folder / "program"
    shutil.copytree(world.updater.parent, program)
    world.give(program)
    updater = program / "updater.exe"
    record = program / "updater.exe.candidate" / "record"
    for run_number in (1, 2, 3):
        case.run_updater_and_close_its_console(updater)
        case.check((case.install / "ZUL.exe").read_bytes() == release.read_bytes(),
                   f"run {run_number}: the release is not installed: {case.out[-300:]!r}")
        case.check(case.out.count(b"[new started]") == 1,
                   f"run {run_number}: the application did not start once: {case.out[-300:]!r}")
        if run_number < 3:
            counted = record.read_text().split()[2] if record.exists() else "none"
            case.check(counted == str(run_number), f"run {run_number}: the record counts {counted}")
    case.check(updater.read_bytes() == build.read_bytes(), "build 2 was not promoted")
    case.run_updater(updater)
    case.check(case.status == 0 and b"ya esta instalado" in case.out,
               f"build 2's own run: status {case.status}, output {case.out[-200:]!r}")


def folder_named_in(name):
    def test(world, case):
        """The installation and the updater in folders named in another
        script than the code page's: the release is installed and build 2
        becomes the candidate beside the updater, watched in the same run;
        after three runs it takes the updater's place."""
        base = case.folder / name
        base.mkdir()
        shutil.move(case.install, base / "ZUL")
        case.install = base / "ZUL"
        release, updater = publish_updater_build(world, case, world.next_build())
        moved = base / "programa"
        shutil.move(updater.parent, moved)
        updater = moved / "updater.exe"
        for run_number in (1, 2, 3):
            case.run_updater(updater)
            case.check(case.status == 0 and case.out.count(b"[new started]") == 1,
                       f"run {run_number}: status {case.status}, output {case.out[-300:]!r}")
            case.check(b"No se actualizo el actualizador" not in case.out,
                       f"run {run_number}: {case.out[:600]!r}")
            if run_number == 1:
                case.expect_installed(release)
                candidate = moved / "updater.exe.candidate" / "updater.exe"
                case.check(candidate.is_file(), "build 2 is not the candidate")
        case.check(updater.read_bytes() == world.next_build().read_bytes(),
                   "build 2 was not promoted")
    return test


def working_folder_too_long_for_windows(world, case):
    """An installation whose path is longer than Windows gives a working
    folder: the updater, started there, either works there or is refused in
    one plain line; it never installs into the folder Windows put it in
    instead, nor starts anything from it."""
    release = signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    deep = case.folder / ("a" * 90) / ("b" * 90) / ("c" * 90)
    deep.mkdir(parents=True)
    shutil.copy(case.install / "ZUL.exe", deep / "ZUL.exe")
    world.give(case.folder)
    case.install = deep
    case.run_updater()
    windows = world.work / "prefix/drive_c/windows"
    case.check(not (windows / "ZUL.exe").exists(), "the release was installed in C:\\windows")
    case.check(not (windows / "updater.log").exists(), "the log was written in C:\\windows")
    if case.status == 0:
        case.check((deep / "ZUL.exe").read_bytes() == release.read_bytes(),
                   "the release is not installed in the long folder")
    else:
        case.check(b"no se instala nada ahi" in case.out, f"output {case.out!r}")
        case.check(not case.started(), f"started {case.started()}")


def updater_folder_too_long_for_its_candidate(world, case):
    """An updater whose folder leaves no room under Windows' 260 characters
    for its candidate's folder: one plain line says it is not updated, the
    release is installed, and the build is not remembered as refused."""
    release, updater = publish_updater_build(world, case, world.next_build())
    windows_path = "Z:" + str(case.folder).replace("/", "\\")
    # Room for "\\updater.exe", not for ".candidate\\updater.exe".
    filler = 250 - len(windows_path) - len("\\updater.exe") - 2
    deep = case.folder / ("p" * (filler // 2)) / ("q" * (filler - filler // 2))
    deep.parent.mkdir()
    shutil.move(updater.parent, deep)
    world.give(deep.parent)
    updater = deep / "updater.exe"
    case.run_updater(updater)
    case.expect_installed(release)
    case.check(b"No se actualizo el actualizador: la ruta " in case.out, f"output {case.out[:600]!r}")
    case.check(not updater.with_name("updater.exe.refused").exists(),
               "the build is remembered as refused")


def failing_candidate_refused(how):
    def test(world, case):
        """A candidate build 2 that works at its first watched start and then
        crashes or hangs: refused at its second, the run done all the same by
        the proven build; the application starts in every run, once, and
        updater.exe stays the proven build."""
        if how == "crash":
            run(*world.wine_command(world.wine, "reg", "add", r"HKCU\Software\Wine\WineDbg",
                                    "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"),
                env=world.env)
        release, updater = publish_updater_build(world, case, world.failing_candidate(how, 2))
        for run_number in (1, 2, 3):
            case.run_updater(updater)
            case.check(case.status == 0, f"run {run_number}: status {case.status}")
            case.check(case.out.count(b"[new started]") == 1,
                       f"run {run_number}: the application did not start once: "
                       f"{case.out[-300:]!r}")
            case.check(updater.read_bytes() == world.updater.read_bytes(),
                       f"run {run_number}: updater.exe is not the proven build")
            if run_number == 1:
                case.expect_installed(release)
            if run_number == 2:
                case.check(b"se rechaza y sigue el actualizador en uso" in case.out,
                           f"run 2 did not refuse it: {case.out[:500]!r}")
        case.check(not (updater.parent / "updater.exe.candidate").exists(),
                   "the refused candidate is still there")
        case.check(updater.with_name("updater.exe.refused").read_bytes().endswith(b" refused\n"),
                   "the build is not remembered as refused")
    return test


def refused_updater_build_is_kept_out(world, case):
    """Build 2 signed by a key the updater does not trust: one line, the old
    updater stays, the release is installed."""
    release, updater = publish_updater_build(world, case, world.next_build(),
                                             world.other_minisign_key)
    case.run_updater(updater)
    case.expect_installed(release)
    case.check(b"No se actualizo el actualizador: " in case.out, f"output {case.out[:300]!r}")
    case.check(updater.read_bytes() == world.updater.read_bytes(),
               "the old updater was replaced")


def bad_build_refused_by_its_probe(kind, message):
    def test(world, case):
        """Build 2, signed by the trusted key and the publisher, cannot run
        on this system: its probe refuses it in one line, the old updater
        stays, the release is installed and the application started; the
        next run does not fetch the build again."""
        if kind == "crash":
            # Windows turns the crash into an exit status under the error
            # mode the probe is started with; Wine's own crash dialog (shown
            # by winedbg) ignores that mode, and is turned off here.
            run(*world.wine_command(world.wine, "reg", "add", r"HKCU\Software\Wine\WineDbg",
                                    "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"),
                env=world.env)
        release, updater = publish_updater_build(world, case, world.bad_build(kind))
        case.run_updater(updater)
        case.expect_installed(release)
        case.check(b"No se actualizo el actualizador: " in case.out and message in case.out,
                   f"output {case.out[:400]!r}")
        case.check(updater.read_bytes() == world.updater.read_bytes(),
                   "the old updater was replaced")
        case.check(updater.with_name("updater.exe.refused").read_bytes().endswith(b" refused\n"),
                   "the build is not remembered as refused")
        world.server.requests.clear()
        case.run_updater(updater)
        case.check(case.status == 0 and b"ya esta instalado" in case.out,
                   f"second run: status {case.status}, output {case.out[-200:]!r}")
        case.check("/ZUL/updater/2/updater.exe" not in world.server.requests,
                   f"second run fetched the refused build: {world.server.requests}")
    return test


def refusing_proxy_is_reported(world, case):
    signed_release(world, case.folder / "server")
    world.server.root = case.folder / "server"
    address = f"127.0.0.1:{closed_port()}"
    try:
        world.set_proxy(address)
        case.run_updater()
    finally:
        world.set_proxy(None)
    case.expect_untouched(1, f"no se pudo conectar con el proxy {address}")



def misnumbered_build_not_published(world, case):
    """scripts/publish-updater probes a Windows build under Wine before it
    touches VERSION.txt: build 2 given as build 3 answers as build 2 and is
    refused, and nothing of it is left."""
    server = case.folder / "server"
    signed_release(world, server)
    version = server / "ZUL/VERSION.txt"
    before = version.read_bytes()
    result = subprocess.run([world.repo / "scripts/publish-updater", "3", world.next_build(),
                             world.minisign_key, server], env=world.script_env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    case.check(result.returncode == 1, f"status {result.returncode}: {result.stdout[-400:]!r}")
    case.check(b"dice ser la version 2" in result.stdout, f"output {result.stdout[-400:]!r}")
    case.check(version.read_bytes() == before, "VERSION.txt was changed")
    case.check(not (server / "ZUL/updater/3").exists(), "the refused build was left behind")

CASES = [
    ("happy_run", happy_run),
    ("patched_update", patched_update),
    ("current_release_not_downloaded", current_release_not_downloaded),
    ("signed_version_file", signed_version_file),
    ("kept_transfer_continued", kept_transfer(True)),
    ("kept_transfer_of_a_changed_file_fetched_whole", kept_transfer(False)),
    ("other_publisher_refused", refused(other_publisher,
        f'esta firmada por "{OTHER_PUBLISHER}" y no por ninguno de "Editor Anterior", "{PUBLISHER}"')),
    ("unsigned_refused", refused(unsigned, "no lleva firma Authenticode")),
    ("tampered_refused", refused(tampered, "el contenido no corresponde a su firma Authenticode")),
    ("bad_minisign_refused", refused(bad_minisign, "el archivo no corresponde a su firma")),
    ("another_tag_refused", refused(served_under_another_tag,
        "(etiqueta 100), no de la 1.2.0 (etiqueta 120)")),
    ("two_runs_at_once", two_runs_at_once),
    ("running_application_is_asked_to_close", running_application(0)),
    ("replacement_waits_for_running_application", running_application(3000)),
    ("application_that_never_closes_is_reported", application_never_closes),
    ("https_trusted_certificate_installs", over_https("trusted")),
    ("https_failed_handshake_refused", over_https("none")),
    ("system_proxy_carries_every_request", through_system_proxy),
    ("proxy_bypass_list_goes_direct", bypassed_host_goes_direct),
    ("refusing_proxy_is_reported", refusing_proxy_is_reported),
    ("updater_is_promoted_after_its_watched_runs", updater_is_promoted_after_its_watched_runs),
    ("candidate_crashing_at_its_second_start_refused", failing_candidate_refused("crash")),
    ("console_closed_while_zul_runs", console_closed_while_zul_runs),
    ("folder_named_in_greek", folder_named_in("Ελληνικά")),
    ("folder_named_in_cyrillic", folder_named_in("Кириллица")),
    ("folder_named_in_chinese", folder_named_in("中文")),
    ("working_folder_too_long_for_windows", working_folder_too_long_for_windows),
    ("updater_folder_too_long_for_its_candidate", updater_folder_too_long_for_its_candidate),
    ("candidate_hanging_at_its_second_start_refused", failing_candidate_refused("hang")),
    ("refused_updater_build_is_kept_out", refused_updater_build_is_kept_out),
    ("crashing_build_refused_by_its_probe",
     bad_build_refused_by_its_probe("crash", b"no paso la prueba: termino con la excepcion 0xC")),
    ("build_missing_a_dll_refused_by_its_probe",
     bad_build_refused_by_its_probe("missing_dll", b"termino con la excepcion 0xC0000135")),
    ("misnumbered_build_not_published", misnumbered_build_not_published),
]

# Wine's Schannel (secur32 over GnuTLS) does not check the server's
# certificate when the caller leaves that to it, as libcurl does: under Wine
# these releases are installed. Windows refuses them; they run only when
# named on the command line, for a Wine that does check.
CERTIFICATE_CASES = [
    ("https_untrusted_certificate_refused", over_https("untrusted")),
    ("https_expired_certificate_refused", over_https("expired")),
    ("https_other_host_certificate_refused", over_https("other_host")),
]


def main():
    arguments = sys.argv[1:]
    bits = "32"
    if arguments[:1] == ["--bits"]:
        bits, arguments = arguments[1], arguments[2:]
    repo, build, deps = (pathlib.Path(arg).resolve() for arg in arguments[:3])
    selected = arguments[3:]
    unknown = set(selected) - {name for name, _ in CASES + CERTIFICATE_CASES}
    if unknown:
        print(f"wine: no such case: {', '.join(sorted(unknown))}")
        return 2
    work = pathlib.Path(tempfile.mkdtemp(prefix="zul-wine-"))
    passed = failed = 0
    world = None
    try:
        started = time.monotonic()
        world = World(repo, build, deps, work, bits)
        print(f"wine: {bits}-bit updater, set up in {time.monotonic() - started:.1f} s", flush=True)
        if not selected:
            print("wine: not run (Wine's Schannel accepts every server certificate): " +
                  ", ".join(name for name, _ in CERTIFICATE_CASES), flush=True)
        chosen = [case for case in CASES + CERTIFICATE_CASES if case[0] in selected] \
            if selected else CASES
        for name, test in chosen:
            case = Case(world, name)
            started = time.monotonic()
            try:
                test(world, case)
            except Exception as error:  # a broken step fails its case, not the run
                case.problems.append(f"{type(error).__name__}: {error}")
                if isinstance(error, subprocess.CalledProcessError) and error.stdout:
                    case.problems.append(error.stdout.decode(errors="replace"))
            finally:
                case.stop_resident()
            took = time.monotonic() - started
            if case.problems:
                failed += 1
                print(f"FAIL {name} ({took:.1f} s)")
                for problem in case.problems:
                    print(f"    {problem}")
            else:
                passed += 1
                print(f"ok   {name} ({took:.1f} s)")
            sys.stdout.flush()
    except subprocess.CalledProcessError as error:
        print(f"wine: setup failed: {error.cmd}\n{(error.stdout or b'').decode(errors='replace')}")
        failed += 1
    finally:
        if world:
            world.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"wine: {passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())

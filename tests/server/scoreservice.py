"""Runs the real duplora-scores for the process-level tests and speaks to it.

Shared by tests/server/*.py and tests/server/game_e2e.py: starts the binary on
a free port (--listen 127.0.0.1:0, the port read from its first line), builds
the game's exact score post, reads answers from raw sockets, and counts checks
("N passed, N failed" at the end).

The same tests run on either store: SQLite (a file in the test's folder), or,
with --backend=postgresql, PostgreSQL (a server of the script's own, started
once by tests/support/postgres.py, and a new database for each service).
"""
import hashlib
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import postgres  # noqa: E402

SECRET = "Test-Geh€1"  # the € is byte 0x80 in Windows-1252
STARTUP_BOUND = 60.0  # seconds: generous, a sanitizer build on a busy machine is slow


class Checks:
    """Counts expectations; prints failures at once and the tally at the end."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, name, got, wanted):
        if got == wanted:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {name}: expected {wanted!r}, got {got!r}", flush=True)

    def true(self, name, condition, detail=""):
        self.expect(name + (f" ({detail})" if detail else ""), bool(condition), True)

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 and self.passed > 0 else 1


def check_value(attempts, seconds, secret=SECRET):
    return hashlib.md5(f"{attempts}-{seconds}-".encode("ascii") + secret.encode("cp1252")).hexdigest()


def game_encode(text):
    """The game's strict form encoding of Windows-1252 text."""
    out = []
    for byte in text.encode("cp1252"):
        char = chr(byte)
        if char.isascii() and char.isalnum():
            out.append(char)
        elif char == " ":
            out.append("+")
        else:
            out.append(f"%{byte:02X}")
    return "".join(out)


def game_body(attempts, seconds, name, secret=SECRET):
    return (f"app=ZD%5FDuplora&versuche={attempts}&zeit={seconds}&username={game_encode(name)}"
            f"&check={check_value(attempts, seconds, secret)}&").encode("ascii")


def game_request(port, body, path="/vivara.php"):
    """Every byte as the game sends it: HTTP/1.0, six header lines in this order."""
    head = (f"POST {path} HTTP/1.0\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\n"
            f"Host: 127.0.0.1:{port}\r\n"
            "Accept: text/html, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")
    return head.encode("ascii") + body


def read_answer(sock, timeout=30.0, no_body=False):
    """(status, headers dict with lower-case names, body bytes); None when the
    connection closed or failed before a whole answer arrived. The answer to a
    HEAD request (no_body) has no body whatever its Content-Length says."""
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = 0 if no_body else int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            body += chunk
        return status, headers, body[:length]
    except (OSError, ValueError, IndexError):
        return None


def exchange(port, raw, timeout=30.0):
    """Sends raw bytes on a new connection and reads one answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(raw)
        return read_answer(sock, timeout, no_body=raw.startswith(b"HEAD "))


class Service:
    """A running duplora-scores on 127.0.0.1 with its own database file."""

    def __init__(self, exe, folder, *args, env=None, database=None, preexec_fn=None):
        self.exe = exe
        self.folder = folder
        self.database = database or new_database(folder)
        self.stderr_path = os.path.join(folder, f"stderr-{time.monotonic_ns()}.txt")
        environment = dict(os.environ, DUPLORA_SCORE_CHECK_SECRET=SECRET)
        environment.update(env or {})
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [exe, "--listen", "127.0.0.1:0", "--database", self.database, *args],
            stdout=subprocess.PIPE, stderr=self.stderr, env=environment, preexec_fn=preexec_fn)
        line = self._first_line()
        match = re.match(rb"listening on 127\.0\.0\.1:(\d+)$", line.strip())
        if not match:
            self.kill()
            raise RuntimeError(f"duplora-scores did not start: {line!r}; stderr: {self.log()[-2000:]}")
        self.port = int(match.group(1))

    def _first_line(self):
        import select
        deadline = time.monotonic() + STARTUP_BOUND
        line = b""
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1)
                if not chunk:
                    break
                line += chunk
        return line

    def log(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def get(self, target):
        raw = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()
        return exchange(self.port, raw)

    def post(self, attempts, seconds, name):
        return exchange(self.port, game_request(self.port, game_body(attempts, seconds, name)))

    def metric(self, name):
        answer = self.get("/metrics")
        for line in answer[2].decode().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
        return None

    def terminate(self, timeout=STARTUP_BOUND):
        """SIGTERM; returns the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        finally:
            self.kill()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if not self.proc.stdout.closed:
            self.proc.stdout.close()
        if not self.stderr.closed:
            self.stderr.close()


# The PostgreSQL server of this process, when the tests run on PostgreSQL.
POSTGRES = None


def new_database(folder):
    """Where a new service keeps its scores: a new SQLite file in `folder`, or
    a new database on this process's PostgreSQL server."""
    if POSTGRES:
        return POSTGRES.new_database()
    return os.path.join(folder, "scores.sqlite")


def stored_names(database):
    """The names in the database, read as another program would: Python's own
    SQLite, or psql."""
    if database.startswith("postgresql://"):
        return [row[0] for row in POSTGRES.sql("SELECT name FROM scores", postgres.database_name(database))]
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        return [row[0] for row in db.execute("SELECT name FROM scores")]


def start_backend(arguments):
    """Takes --backend=sqlite|postgresql from the arguments (SQLite when it is
    missing) and starts PostgreSQL for the latter; the other arguments."""
    global POSTGRES
    rest = [a for a in arguments if not a.startswith("--backend=")]
    backend = ([a.split("=", 1)[1] for a in arguments if a.startswith("--backend=")] or ["sqlite"])[-1]
    if backend not in ("sqlite", "postgresql"):
        raise SystemExit(f"unknown backend {backend!r}")
    if backend == "postgresql":
        POSTGRES = postgres.Postgres()
    return rest


def stop_backend():
    global POSTGRES
    if POSTGRES:
        POSTGRES.close()
        POSTGRES = None


def temp_folder():
    return tempfile.TemporaryDirectory(prefix="duplora-scores-test-")


def main(tests):
    """Runs the named tests (argv[2:]) or all of `tests` against the binary
    argv[1], on the backend that --backend= names."""
    exe = os.path.realpath(sys.argv[1])
    # A stop from outside (ctest's timeout) still stops the database server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    chosen = start_backend(sys.argv[2:]) or list(tests)
    try:
        checks = Checks()
        for name in chosen:
            with temp_folder() as folder:
                tests[name](exe, folder, checks)
        return checks.finish()
    finally:
        stop_backend()

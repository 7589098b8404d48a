"""A PostgreSQL 15 server and an HAProxy of a test's own, in a temporary folder.

The server is Debian's postgresql-15 (initdb and postgres from
/usr/lib/postgresql/15/bin), listening only on a Unix socket in its folder, so
that test runs side by side never meet and no port is taken. PostgreSQL refuses
to run as root: as root (CI), the server runs as the `postgres` user that
Debian's package makes (else `nobody`). It keeps synchronous_commit and fsync
on, as in production. Nothing depends on a system service.

Each server and proxy is a child of the process that started it and gets a
signal when that process dies (PR_SET_PDEATHSIG), so a test that is killed
leaves neither behind. Start them from the main thread: the signal follows the
thread that started them.

Used by the service's tests, the benchmarks and `with-postgres`.
"""
import ctypes
import os
import pwd
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

BIN = "/usr/lib/postgresql/15/bin"
HAPROXY = shutil.which("haproxy") or "/usr/sbin/haproxy"
START_BOUND = 60.0  # seconds; generous for a busy machine
PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _server_account():
    """The account the server runs as: none (ourselves) unless we are root."""
    if os.getuid() != 0:
        return None
    for name in ("postgres", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    raise RuntimeError("running as root, and there is no postgres or nobody user to run PostgreSQL as")


def _child_setup(account, death_signal):
    def setup():
        if account is not None:
            os.setgroups([])
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
        # After the change of user, which would clear it.
        _libc.prctl(PR_SET_PDEATHSIG, int(death_signal), 0, 0, 0)
    return setup


def free_port():
    """A TCP port on 127.0.0.1 that the OS just gave out and took back."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _read_log(path):
    """A server's log as text; empty while there is none."""
    try:
        with open(path, "rb") as log:
            return log.read().decode("utf-8", "replace")
    except OSError:
        return ""


def _end(proc, mode):
    """Sends the signal `mode` and waits for the process; kills it if it has
    not ended in time."""
    if proc.poll() is None:
        proc.send_signal(mode)
        try:
            proc.wait(START_BOUND)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Postgres:
    """A running PostgreSQL with a superuser `duplora` and trust on its socket."""

    def __init__(self, prefix="duplora-pg-"):
        if not os.path.exists(os.path.join(BIN, "postgres")):
            raise RuntimeError(f"PostgreSQL 15 is not installed ({BIN}): run tools/setup test")
        self.account = _server_account()
        self.folder = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.folder, 0o700)
        if self.account is not None:
            os.chown(self.folder, self.account.pw_uid, self.account.pw_gid)
        self.data = os.path.join(self.folder, "data")
        self.log_path = os.path.join(self.folder, "server.log")
        self.port = 5432  # names the socket file only
        self.proc = None
        self.databases = 0
        try:
            self._run([os.path.join(BIN, "initdb"), "-D", self.data, "-U", "duplora", "-A", "trust",
                       "-E", "UTF8", "--no-locale", "--no-sync", "--no-instructions"])
            self.start()
        except BaseException:
            self.close()
            raise

    def _run(self, command):
        result = subprocess.run(command, cwd=self.folder, capture_output=True, text=True,
                                preexec_fn=_child_setup(self.account, signal.SIGKILL))
        if result.returncode != 0:
            raise RuntimeError(f"{os.path.basename(command[0])} failed: {result.stderr.strip()[-2000:]}")
        return result.stdout

    def start(self):
        """Starts the server (again) and waits until it takes connections."""
        log = open(self.log_path, "ab")
        try:
            # SIGINT is PostgreSQL's fast shutdown: clients are cut off, the data is kept.
            self.proc = subprocess.Popen(
                [os.path.join(BIN, "postgres"), "-D", self.data, "-k", self.folder, "-p", str(self.port),
                 "-c", "listen_addresses=", "-c", "max_connections=200", "-c", "shared_buffers=128MB",
                 "-c", "fsync=on", "-c", "synchronous_commit=on"],
                cwd=self.folder, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                preexec_fn=_child_setup(self.account, signal.SIGINT))
        finally:
            log.close()
        deadline = time.monotonic() + START_BOUND
        while True:
            ready = subprocess.run([os.path.join(BIN, "pg_isready"), "-q", "-h", self.folder, "-p",
                                    str(self.port), "-U", "duplora", "-d", "postgres"])
            if ready.returncode == 0:
                return
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"PostgreSQL did not start: {self.log()[-2000:]}")
            time.sleep(0.05)

    def stop(self, mode=signal.SIGINT):
        """Stops the server: SIGINT fast (clean), SIGQUIT immediate (a crash)."""
        if self.proc is not None:
            _end(self.proc, mode)
        self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def log(self):
        return _read_log(self.log_path)

    def uri(self, database="postgres"):
        return (f"postgresql:///{database}?host={urllib.parse.quote(self.folder, safe='')}"
                f"&port={self.port}&user=duplora")

    def new_database(self):
        """The URI of a new, empty database."""
        self.databases += 1
        name = f"scores{self.databases}"
        self.sql(f"CREATE DATABASE {name}")
        return self.uri(name)

    def sql(self, statement, database="postgres"):
        """Runs one statement with psql; the rows as lists of text (None for NULL)."""
        result = subprocess.run(
            [os.path.join(BIN, "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-F", "\x1f",
             "-0", "-P", "null=\x1e", "-h", self.folder, "-p", str(self.port), "-U", "duplora", "-d", database,
             "-c", statement],
            capture_output=True, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"psql failed: {result.stderr.decode('utf-8', 'replace').strip()}")
        out = result.stdout.decode("utf-8")
        rows = [record for record in out.split("\0") if record.strip("\n")]
        return [[None if field == "\x1e" else field for field in record.strip("\n").split("\x1f")]
                for record in rows]


def database_name(uri):
    return urllib.parse.urlparse(uri).path.lstrip("/")


class HAProxy:
    """HAProxy in front of services on 127.0.0.1: round robin, each request on
    its own, /healthz checked every half second, X-Forwarded-For added."""

    def __init__(self, folder, backend_ports):
        self.folder = folder
        self.proc = None
        for _ in range(5):  # another program may take the free port first
            self.port = free_port()
            config = os.path.join(folder, "haproxy.cfg")
            with open(config, "w") as out:
                out.write(self.config(backend_ports))
            self.log_path = os.path.join(folder, "haproxy.log")
            log = open(self.log_path, "ab")
            self.proc = subprocess.Popen([HAPROXY, "-db", "-f", config], cwd=folder, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, preexec_fn=_child_setup(None, signal.SIGTERM))
            log.close()
            if self._wait_ready():
                return
            self.stop()
        raise RuntimeError(f"HAProxy did not start: {self.log()[-2000:]}")

    def config(self, backend_ports):
        servers = "\n".join(f"    server i{n} 127.0.0.1:{port} check" for n, port in enumerate(backend_ports))
        # HAProxy asks for about two descriptors a connection and refuses to
        # start when the hard limit is lower; the tests and benchmarks use a
        # few hundred connections at most.
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        maxconn = 4096 if hard == resource.RLIM_INFINITY else max(256, min(4096, (hard - 200) // 2))
        return f"""global
    maxconn {maxconn}

defaults
    mode http
    timeout connect 5s
    timeout client 60s
    timeout server 60s
    timeout http-keep-alive 60s
    option forwardfor

frontend scores
    bind 127.0.0.1:{self.port}
    default_backend instances

backend instances
    balance roundrobin
    option httpchk GET /healthz
    # An instance is down when /healthz says so or cannot be reached, not
    # when a busy machine answers it late (the check's time limit would be
    # the 500 ms between checks otherwise).
    timeout check 5s
    default-server inter 500ms fall 2 rise 1 maxconn 1000
{servers}
"""

    def _wait_ready(self):
        deadline = time.monotonic() + START_BOUND
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def log(self):
        return _read_log(self.log_path)

    def stop(self):
        if self.proc is not None:
            _end(self.proc, signal.SIGTERM)
        self.proc = None

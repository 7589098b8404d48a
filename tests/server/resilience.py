#!/usr/bin/python3
"""The real duplora-scores under abuse: killed with SIGKILL under load, stopped
with SIGTERM under load, and crowded with idle and one-byte-a-second clients.

Usage: resilience.py PATH-TO-duplora-scores [durability|slowClients|shutdown|hangup|databaseFile|connectionLimits]...
"""
import os
import pwd
import random
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import postgres  # noqa: E402
import scoreservice  # noqa: E402
from scoreservice import (SECRET, Service, exchange, game_body, game_request, main, read_answer,  # noqa: E402
                          stored_names)

# The moments of the kills and stops are random; the seed is printed so that
# a failing run can be replayed with DUPLORA_TEST_SEED.
SEED = int(os.environ.get("DUPLORA_TEST_SEED", str(time.time_ns() % 2**32)))
random.seed(SEED)
print(f"resilience.py: random seed {SEED}", flush=True)

FAST = ["--rate-limit", "1000000", "--rate-burst", "1000000"]
ANSWER_BOUND = 30.0  # seconds: "it answered", on a busy machine and under sanitizers


class Posters:
    """Threads that post unique scores on keep-alive connections until the
    service goes away or they are told to stop; they note every name that was
    answered with 200, and every status."""

    def __init__(self, port, prefix, threads):
        self.port = port
        self.prefix = prefix
        self.acked = set()
        self.sent = set()
        self.statuses = set()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(threads)]
        for thread in self.threads:
            thread.start()

    def run(self, index):
        n = 0
        sock = None
        try:
            while not self.stopping.is_set():
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_BOUND)
                n += 1
                name = f"{self.prefix}{index}-{n}"
                with self.lock:
                    self.sent.add(name)
                sock.sendall(game_request(self.port, game_body(27 + n % 50, 10 + n % 500, name)))
                answer = read_answer(sock, ANSWER_BOUND)
                if answer is None:
                    return  # the service went away
                with self.lock:
                    self.statuses.add(answer[0])
                    if answer[0] == 200:
                        self.acked.add(name)
                if answer[1].get("connection", "").lower() != "keep-alive":
                    sock.close()
                    sock = None
        except OSError:
            return
        finally:
            if sock:
                sock.close()

    def join(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(ANSWER_BOUND * 2)


def durability(exe, folder, checks):
    database = os.path.join(folder, "scores.sqlite")
    acked, sent = set(), set()
    for round_ in range(3):
        service = Service(exe, folder, *FAST, database=database)
        posters = Posters(service.port, f"K{round_}-", 12)
        time.sleep(random.uniform(0.3, 1.5))
        service.proc.kill()  # SIGKILL at a random moment
        service.proc.wait()
        posters.join()
        service.kill()
        acked |= posters.acked
        sent |= posters.sent
        checks.true(f"round {round_}: posts were answered before the kill", posters.acked)
    service = Service(exe, folder, *FAST, database=database)
    try:
        stored = stored_names(database)
        checks.expect("every post answered with 200 survived the kills", sorted(acked - set(stored)), [])
        checks.expect("each stored once", len(stored), len(set(stored)))
        checks.true("nothing stored that was not sent", set(stored) <= sent)
        checks.expect("the service counts what the file holds", service.metric("duplora_scores_stored_scores"),
                      float(len(stored)))
        answer = service.post(27, 10, "Nach dem Absturz")
        checks.true("the next post counts them all",
                    answer and f" von {len(stored) + 1}. " in answer[2].decode("cp1252"),
                    answer and answer[2].decode("cp1252"))
    finally:
        checks.expect("stops with exit code 0", service.terminate(), 0)


def shutdown(exe, folder, checks):
    service = Service(exe, folder, *FAST)
    posters = Posters(service.port, "T-", 12)
    # A client in the middle of its request when the signal comes.
    slow = socket.create_connection(("127.0.0.1", service.port))
    slow.sendall(b"POST /vivara.php HTTP/1.0\r\nContent-Length: 100\r\n")
    time.sleep(random.uniform(0.5, 1.5))
    started = time.monotonic()
    # An impatient supervisor: the stop signalled again and again until the
    # process is gone, through the drain and the last writes.
    while service.proc.poll() is None and time.monotonic() - started < ANSWER_BOUND * 2:
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            try:
                service.proc.send_signal(signum)
            except ProcessLookupError:
                break
        time.sleep(0.001)
    code = service.terminate(ANSWER_BOUND * 2)
    stopped_after = time.monotonic() - started
    posters.join()
    slow.close()
    checks.expect("SIGTERM under load, repeated: exit code 0", code, 0)
    checks.true("it stopped in time", stopped_after < ANSWER_BOUND, f"{stopped_after:.1f} s")
    checks.true("posts were answered", posters.acked)
    checks.true("answers were 200 or 503 only", posters.statuses <= {200, 503}, posters.statuses)
    stored = stored_names(service.database)
    checks.expect("every post answered with 200 is stored", sorted(posters.acked - set(stored)), [])
    checks.expect("every stored post was answered", sorted(set(stored) - posters.acked), [])
    checks.true("the log says it stopped", "stopped;" in service.log())


class LockHolder:
    """Holds the database's write lock as another program would: a write
    transaction of Python's SQLite on the file, or on PostgreSQL a session of
    psql that holds the service's writers' advisory lock."""
    WRITERS_LOCK = 22161207773408865

    def __init__(self, database):
        self.database = database
        if database.startswith("postgresql://"):
            server = scoreservice.POSTGRES
            self.psql = subprocess.Popen(
                [os.path.join(postgres.BIN, "psql"), "-X", "-q", "-A", "-t", "-h", server.folder, "-p",
                 str(server.port), "-U", "duplora", "-d", postgres.database_name(database)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.psql.stdin.write(f"SELECT pg_advisory_lock({self.WRITERS_LOCK}); SELECT 'held';\n".encode())
            self.psql.stdin.flush()
            line = b""
            while b"held" not in line:
                chunk = self.psql.stdout.readline()
                if not chunk:
                    raise RuntimeError("psql could not take the lock")
                line += chunk
        else:
            self.psql = None
            self.holder = sqlite3.connect(database, isolation_level=None)
            self.holder.execute("BEGIN IMMEDIATE")

    def release(self):
        if self.psql:
            self.psql.stdin.close()  # the session ends, and its lock with it
            self.psql.wait(ANSWER_BOUND)
            self.psql.stdout.close()
        else:
            self.holder.execute("ROLLBACK")
            self.holder.close()


def held_lock(exe, folder, checks):
    """Posts that wait for the database's write lock (another program holds
    it) when the stop comes: answered 200 when it lets go within the drain
    deadline; at the deadline the batch waiting for the lock gives up, and
    every post still unstored gets 503 and is not stored, even when the lock
    is let go a moment later. Either way every post is answered and the exit
    code is 0."""
    for case, release_after_deadline in [("released soon", False), ("held past the deadline", True)]:
        drain = ["--drain-timeout", "1"] if release_after_deadline else []
        service = Service(exe, folder, *FAST, *drain, database=new_database_of(folder, case))
        database = service.database
        holder = LockHolder(database)
        answers = [None] * 6

        def post(i):
            answers[i] = service.post(40 + i, 95, f"Gehalten {i}")
        threads = [threading.Thread(target=post, args=(i,)) for i in range(len(answers))]
        for thread in threads:
            thread.start()
        wait_for(lambda: service.metric("duplora_scores_open_connections") == len(answers) + 1)
        service.proc.send_signal(signal.SIGTERM)
        wait_for(lambda: ("drain deadline" if release_after_deadline else "stopping") in service.log())
        holder.release()
        for thread in threads:
            thread.join(ANSWER_BOUND * 2)
        code = service.terminate(ANSWER_BOUND * 2)
        statuses = [a and a[0] for a in answers]
        stored = set(stored_names(database))
        checks.expect(f"{case}: exit code 0", code, 0)
        checks.true(f"{case}: every post answered 200 or 503", set(statuses) <= {200, 503}, statuses)
        if release_after_deadline:
            checks.expect(f"{case}: the batch waiting for the lock gave up: all 503", statuses, [503] * len(answers))
        else:
            checks.true(f"{case}: the posts read before the stop are stored", 200 in statuses, statuses)
        checks.expect(f"{case}: what was answered 200 is stored, nothing else",
                      sorted(stored), sorted(f"Gehalten {i}" for i, st in enumerate(statuses) if st == 200))


def new_database_of(folder, case):
    if scoreservice.POSTGRES:
        return scoreservice.new_database(folder)
    return os.path.join(folder, case.replace(" ", "-") + ".sqlite")


def drain_deadline(exe, folder, checks):
    """A client that never reads its answers holds no stop past the drain
    deadline, however long the read timeout."""
    service = Service(exe, folder, "--drain-timeout", "1", "--read-timeout", "600")
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sender = None
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", service.port))
        # Thousands of pages asked for, more than any socket buffer holds: the
        # service's writes stop once the buffers are full, and so does its log.
        sender = threading.Thread(target=lambda: sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" * 8000),
                                  daemon=True)
        sender.start()
        answered = []

        def settled():
            answered.append(service.log().count('"GET / HTTP/1.1" 200'))
            time.sleep(0.25)
            return len(answered) > 4 and answered[-1] > 0 and answered[-1] == answered[-4]
        wait_for(settled)
        try:
            code = service.terminate(ANSWER_BOUND * 2)
        except subprocess.TimeoutExpired:
            code = None
        checks.expect("a client that never reads: the stop ends at the deadline, exit code 0", code, 0)
        checks.true("... and says so", "drain deadline" in service.log(), service.log()[-500:])
    finally:
        sock.close()
        service.kill()
        if sender:
            sender.join(ANSWER_BOUND)


def expect_continue(exe, folder, checks):
    """A client that waits for "100 Continue" before its body is told to go on
    at once; one that sends its body anyway is read as usual."""
    service = Service(exe, folder)
    try:
        def head(body):
            return (f"POST /vivara.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    f"Content-Length: {len(body)}\r\nExpect: 100-continue\r\n\r\n").encode()
        body = game_body(44, 73, "Geduld")
        with socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND) as sock:
            sock.sendall(head(body))
            interim = b""
            try:
                while b"\r\n\r\n" not in interim:
                    chunk = sock.recv(1)
                    if not chunk:
                        break
                    interim += chunk
            except OSError:
                pass
            checks.expect("Expect: 100-continue is answered before the body", interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(body)
            answer = read_answer(sock, ANSWER_BOUND)
            checks.expect("... and the post after it", answer and answer[0], 200)
        answer = exchange(service.port, head(game_body(45, 73, "Eilig")) + game_body(45, 73, "Eilig"))
        checks.expect("a body sent without waiting: status", answer and answer[0], 200)
        checks.expect("both stored", sorted(stored_names(service.database)), ["Eilig", "Geduld"])
    finally:
        checks.expect("stops with exit code 0", service.terminate(), 0)


def slow_clients(exe, folder, checks):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    service = Service(exe, folder, *FAST, "--read-timeout", "4", "--idle-timeout", "300",
                      "--client-connections", "100000")
    idle, slow = [], []
    try:
        # 2,000 keep-alive connections that each had an answer and now say nothing.
        for _ in range(2000):
            sock = socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND)
            sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            idle.append(sock)
        answered = sum(1 for sock in idle if (read_answer(sock, ANSWER_BOUND) or (0,))[0] == 200)
        checks.expect("2,000 keep-alive connections answered", answered, 2000)

        # 50 clients that send their post one byte a second.
        request = game_request(service.port, game_body(40, 95, "Langsam"))
        for _ in range(50):
            slow.append(socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND))
        stop = threading.Event()

        def trickle():
            for i in range(len(request)):
                for sock in slow:
                    try:
                        sock.send(request[i:i + 1])
                    except OSError:
                        pass
                if stop.wait(1.0):
                    return
        trickler = threading.Thread(target=trickle, daemon=True)
        trickler.start()
        time.sleep(1.5)

        started = time.monotonic()
        answer = service.post(33, 99, "Schnell")
        checks.expect("a normal post among them is answered", answer and answer[0], 200)
        print(f"the normal post took {1000 * (time.monotonic() - started):.1f} ms", flush=True)
        checks.true("the connections are counted",
                    (service.metric("duplora_scores_open_connections") or 0) >= 2050)
        idle[0].sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        checks.expect("an idle connection still answers", (read_answer(idle[0], ANSWER_BOUND) or (0,))[0], 200)

        # The read timeout (4 s) ends every one-byte-a-second request.
        deadline = time.monotonic() + 4 + ANSWER_BOUND
        closed = 0
        for sock in slow:
            sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                closed += sock.recv(1) == b""
            except ConnectionResetError:
                closed += 1
            except OSError:
                pass
        stop.set()
        trickler.join()
        checks.expect("the slow requests were cut off by the read timeout", closed, 50)
        checks.expect("none of them was stored", stored_names(service.database), ["Schnell"])
        idle[1].sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        checks.expect("the idle connections are still open", (read_answer(idle[1], ANSWER_BOUND) or (0,))[0], 200)
    finally:
        for sock in idle + slow:
            sock.close()
        checks.expect("stops with exit code 0", service.terminate(), 0)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    # An idle keep-alive connection is closed after the idle timeout.
    service = Service(exe, folder, "--idle-timeout", "1", database=os.path.join(folder, "idle.sqlite"))
    try:
        with socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND) as sock:
            sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            checks.expect("idle timeout: first answer", (read_answer(sock, ANSWER_BOUND) or (0,))[0], 200)
            started = time.monotonic()
            try:
                ended = sock.recv(1) == b""
            except ConnectionResetError:
                ended = True
            checks.true("idle timeout: the server closed the connection", ended)
            checks.true("idle timeout: not at once", time.monotonic() - started >= 0.5)
    finally:
        service.terminate()


def hangup(exe, folder, checks):
    """What an operator sees: the address once, and a SIGHUP (a log rotation,
    a closed terminal) that leaves the service running."""
    service = Service(exe, folder)
    try:
        for i in range(3):
            service.proc.send_signal(signal.SIGHUP)
            answer = service.get("/healthz")
            checks.expect(f"SIGHUP {i + 1}: still answering", answer and answer[0], 200)
            # Signals sent before the last was handled would merge into one.
            checks.true(f"SIGHUP {i + 1} is logged", wait_for(lambda: service.log().count("SIGHUP") == i + 1))
        checks.expect("the address is printed once (stdout), not again in the log",
                      service.log().count("listening on"), 0)
    finally:
        checks.expect("stops with exit code 0 after the SIGHUPs", service.terminate(), 0)


def refused_start(exe, database, account=None, cwd=None):
    """Starts the service on `database` as `account` (a pwd entry, or
    ourselves) and expects it to end; (exit code, stderr lines)."""
    def as_account():
        if account is not None:
            os.setgroups([])
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
    result = subprocess.run([exe, "--listen", "127.0.0.1:0", "--database", database],
                            env=dict(os.environ, DUPLORA_SCORE_CHECK_SECRET=SECRET), capture_output=True,
                            timeout=ANSWER_BOUND * 2, preexec_fn=as_account, cwd=cwd)
    return result.returncode, result.stderr.decode("utf-8", "replace").splitlines()


def database_file(exe, folder, checks):
    """A second service on the same file, a file it cannot write, and a file
    deleted or replaced while it runs."""
    database = os.path.join(folder, "scores.sqlite")
    service = Service(exe, folder, database=database)
    try:
        code, lines = refused_start(exe, database)
        checks.expect("a second service on the same file: exit code 2", code, 2)
        checks.expect("... and one line", len(lines), 1)
        checks.true("... naming the file and the running service",
                    lines and database in lines[0] and f"process {service.proc.pid}" in lines[0], lines)
        checks.expect("the first one still serves", service.post(40, 95, "Erste")[0], 200)
        # Every other spelling of the same file meets the same lock.
        os.symlink(database, os.path.join(folder, "link.sqlite"))
        os.mkdir(os.path.join(folder, "sub"))
        for spelling in ["scores.sqlite", "./scores.sqlite", "link.sqlite", "sub/../scores.sqlite",
                         os.path.join(folder, "sub", "..", "link.sqlite")]:
            code, lines = refused_start(exe, spelling, cwd=folder)
            checks.true(f"{spelling}: a second service on the same file is refused",
                        code == 2 and len(lines) == 1 and "in use" in lines[0], (code, lines))
        # SQLite would open a file: URI's file while the lock held a file of that
        # very name: such names are refused before anything is locked or opened.
        for uri in ["file:scores.sqlite", f"file:{database}", f"file:{database}?mode=rwc",
                    f"file://localhost{database}", "file:other.sqlite", ":memory:"]:
            code, lines = refused_start(exe, uri, cwd=folder)
            checks.true(f"{uri}: refused with one line", code == 2 and len(lines) == 1 and
                        "by its path" in lines[0], (code, lines))
        checks.expect("no file is made for a refused name", sorted(n for n in os.listdir(folder) if ":" in n), [])
        checks.expect("the first one still serves after all", service.post(41, 95, "Zweite")[0], 200)
    finally:
        checks.expect("stops with exit code 0", service.terminate(), 0)

    # Started through a link from another folder: the file behind it is locked and watched.
    linked = os.path.join(folder, "linked.sqlite")
    os.symlink(os.path.join(folder, "scores.sqlite"), linked)
    service = Service(exe, folder, database=os.path.relpath(linked))
    try:
        code, lines = refused_start(exe, os.path.join(folder, "scores.sqlite"))
        checks.true("through a link: the file itself is held", code == 2 and "in use" in " ".join(lines), lines)
        os.remove(os.path.join(folder, "scores.sqlite"))
        checks.true("through a link: the file's removal is noticed",
                    wait_for(lambda: service.get("/healthz")[0] == 503))
        checks.expect("through a link: a post is refused, not lost", service.post(42, 95, "Danach")[0], 503)
    finally:
        checks.expect("through a link: stops with exit code 0", service.terminate(), 0)

    # A file that the service's user may not write (as root: run it as nobody).
    account = pwd.getpwnam("nobody") if os.getuid() == 0 else None
    locked = os.path.join(folder, "read-only")
    os.mkdir(locked)
    read_only = os.path.join(locked, "scores.sqlite")
    sqlite3.connect(read_only).close()
    os.chmod(read_only, 0o444)
    if account:
        os.chmod(folder, 0o755)
        os.chown(locked, account.pw_uid, account.pw_gid)
        os.chown(read_only, account.pw_uid, account.pw_gid)
    code, lines = refused_start(exe, read_only, account)
    checks.expect("a read-only file: exit code 2", code, 2)
    checks.true("... with one line that says so", len(lines) == 1 and "cannot be written" in lines[0], lines)

    for what, change in [("deleted", lambda path: os.remove(path)),
                         ("replaced", lambda path: os.replace(shutil.copy(path, path + ".copy"), path))]:
        database = os.path.join(folder, f"{what}.sqlite")
        service = Service(exe, folder, database=database)
        try:
            checks.expect(f"{what}: a post before", service.post(40, 95, "Vorher")[0], 200)
            change(database)
            checks.true(f"{what}: /healthz says so", wait_for(lambda: service.get("/healthz")[0] == 503))
            checks.expect(f"{what}: a post is refused, not lost", service.post(41, 95, "Nachher")[0], 503)
        finally:
            checks.expect(f"{what}: stops with exit code 0", service.terminate(), 0)


def closed_by_server(sock):
    """True when the server closes the connection without an answer."""
    sock.settimeout(ANSWER_BOUND)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except OSError:
        return False


def kept_alive(port, source="127.0.0.1"):
    """A connection that had one answer and now waits, or None when the
    service closed it."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_BOUND, source_address=(source, 0))
    sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    if (read_answer(sock, ANSWER_BOUND) or (0,))[0] != 200:
        sock.close()
        return None
    return sock


def connection_limits(exe, folder, checks):
    """One client address may hold a bounded number of connections; and when
    the descriptors run out, the longest idle connections make room, so that a
    new client always gets in."""
    service = Service(exe, folder, "--client-connections", "5")
    held = []
    try:
        held = [kept_alive(service.port) for _ in range(5)]
        checks.true("five connections of one address are served", all(held))
        extra = socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND)
        checks.true("the sixth is closed at once", closed_by_server(extra))
        extra.close()
        other = kept_alive(service.port, source="127.0.0.2")
        checks.true("another address still gets in", other is not None)
        if other:
            other.close()
        held.pop().close()
        again = []  # the service learns of the close a moment later
        checks.true("once one closes, the address gets in again",
                    wait_for(lambda: again.append(kept_alive(service.port)) or again[-1] is not None))
        for sock in again:
            if sock:
                sock.close()
    finally:
        for sock in held:
            if sock:
                sock.close()
        checks.expect("stops with exit code 0", service.terminate(), 0)

    # Few descriptors: idle clients fill them, and a new one still gets in.
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
    service = Service(exe, folder, "--idle-timeout", "600", preexec_fn=few_descriptors,
                      database=os.path.join(folder, "few.sqlite"))
    idle = []
    try:
        for _ in range(100):
            sock = socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND)
            sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            idle.append(sock)
            checks.true(f"idle client {len(idle)} is answered", (read_answer(sock, ANSWER_BOUND) or (0,))[0] == 200)
        checks.true("the longest idle connection made room", closed_by_server(idle[0]))
        checks.expect("a new client gets in", (service.get("/healthz") or (0,))[0], 200)
        idle[-1].sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        checks.expect("the newest idle connection is still open", (read_answer(idle[-1], ANSWER_BOUND) or (0,))[0], 200)
    finally:
        for sock in idle:
            sock.close()
        checks.expect("stops with exit code 0", service.terminate(), 0)
    once_per_episode(service.log(), checks)

    # Few descriptors, filled by clients that never finish their requests: a
    # new client is admitted and answered, the oldest half-sent requests go.
    service = Service(exe, folder, "--idle-timeout", "600", "--read-timeout", "600", preexec_fn=few_descriptors,
                      database=os.path.join(folder, "half.sqlite"))
    half = []
    try:
        for _ in range(100):
            sock = socket.create_connection(("127.0.0.1", service.port), timeout=ANSWER_BOUND)
            sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
            half.append(sock)
        for i in range(3):
            checks.expect(f"half-sent requests fill the descriptors: a new client is answered ({i + 1})",
                          (service.get("/healthz") or (0,))[0], 200)
        checks.true("the oldest half-sent request made room", closed_by_server(half[0]))
    finally:
        for sock in half:
            sock.close()
        checks.expect("stops with exit code 0", service.terminate(), 0)
    once_per_episode(service.log(), checks)


def once_per_episode(log, checks):
    """Out of descriptors, the log says so once as it starts and once as it ends,
    however often accepting fails in between."""
    starts = log.count("cannot accept connections")
    ends = log.count("accepting connections again")
    checks.true("out of descriptors: logged once as it starts and once as it ends",
                starts >= 1 and starts - ends in (0, 1), f"{starts} starts, {ends} ends")


def wait_for(condition, bound=ANSWER_BOUND):
    """Waits until condition() holds or the bound has passed; its last value."""
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.02)


if __name__ == "__main__":
    sys.exit(main({"durability": durability, "shutdown": shutdown, "slowClients": slow_clients, "hangup": hangup,
                   "databaseFile": database_file, "connectionLimits": connection_limits, "heldLock": held_lock,
                   "drainDeadline": drain_deadline, "expectContinue": expect_continue}))

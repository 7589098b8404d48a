#!/usr/bin/python3
"""Two real duplora-scores instances on one PostgreSQL database behind a real
HAProxy, all started by this script (tests/support/postgres.py):

  haproxy          a load of posts spread over both instances: every post
                   answered 200 is stored, no score twice (not even one posted
                   to both instances at the same moment), and a new best score
                   posted to one instance is on the other's top 10 within a
                   second; both show the same top 10
  databaseRestart  PostgreSQL crashes (immediate shutdown) under load and is
                   started again: posts get 503 and /healthz says so while it
                   is away, the instances find it again by themselves, and
                   every post answered 200 is stored
  trustedProxy     the rate limit counts the client HAProxy names in
                   X-Forwarded-For, not HAProxy, and not what a client claims
  notices          the server's notices and the FATAL of an ended connection
                   reach the service's log with its prefix and a level

Usage: shared_database.py PATH-TO-duplora-scores --backend=postgresql [TEST...]
"""
import json
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scoreservice  # noqa: E402
from scoreservice import Service, game_body, game_request, main, new_database, read_answer, stored_names  # noqa: E402
from postgres import HAProxy  # noqa: E402

FAST = ["--rate-limit", "1000000", "--rate-burst", "1000000"]
ANSWER_BOUND = 30.0  # seconds: "it answered", on a busy machine and under sanitizers
RECOVERY_BOUND = 60.0


class Load:
    """Threads that post the game's request through one port, each on a
    keep-alive connection that is opened again when it closes. Threads 2k and
    2k+1 post the same scores at about the same time, so that the two
    instances are asked to store one score at once. Notes every status and
    which scores were answered with 200."""

    def __init__(self, port, prefix, threads, posts=None, source="127.0.0.1"):
        self.port = port
        self.prefix = prefix
        self.posts = posts
        self.source = source
        self.lock = threading.Lock()
        self.acked = {}  # (name, attempts, seconds) -> answers with 200
        self.sent = set()
        self.statuses = {}
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(threads)]
        for thread in self.threads:
            thread.start()

    def connect(self):
        sock = socket.socket()
        sock.settimeout(ANSWER_BOUND)
        sock.bind((self.source, 0))
        sock.connect(("127.0.0.1", self.port))
        return sock

    def run(self, index):
        sock = None
        n = 0
        while not self.stopping.is_set() and (self.posts is None or n < self.posts):
            n += 1
            key = (f"{self.prefix}{index // 2}-{n}", 27 + n % 60, 10 + (index // 2 * 37 + n) % 900)
            with self.lock:
                self.sent.add(key)
            try:
                if sock is None:
                    sock = self.connect()
                sock.sendall(game_request(self.port, game_body(key[1], key[2], key[0])))
                answer = read_answer(sock, ANSWER_BOUND)
            except OSError:
                answer = None
            status = answer[0] if answer else None
            with self.lock:
                self.statuses[status] = self.statuses.get(status, 0) + 1
                if status == 200:
                    self.acked[key] = self.acked.get(key, 0) + 1
            if answer is None or answer[1].get("connection", "").lower() != "keep-alive":
                if sock:
                    sock.close()
                sock = None
                if answer is None:
                    time.sleep(0.05)
        if sock:
            sock.close()

    def join(self):
        for thread in self.threads:
            thread.join(ANSWER_BOUND * 10)

    def stop(self):
        self.stopping.set()
        self.join()


def wait_until(condition, what, bound=RECOVERY_BOUND):
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"shared_database.py: gave up waiting for {what}")
        time.sleep(0.02)


def stored_keys(database):
    rows = scoreservice.POSTGRES.sql("SELECT name, attempts, seconds FROM scores",
                                     scoreservice.postgres.database_name(database))
    return [(name, int(attempts), int(seconds)) for name, attempts, seconds in rows]


def top(service, limit=10):
    answer = service.get(f"/api/top?limit={limit}")
    if not answer or answer[0] != 200:
        return None
    return [(e["name"], e["attempts"], e["seconds"]) for e in json.loads(answer[2])["top"]]


def pair(exe, folder, *args):
    database = new_database(folder)
    return start_all(lambda: Service(exe, folder, *FAST, *args, database=database), 2)


def start_all(start, count):
    """`count` services from `start`; those already running are killed when a
    later one fails to start, so that none is left behind."""
    services = []
    try:
        for _ in range(count):
            services.append(start())
        return services
    except BaseException:
        for service in services:
            service.kill()
        raise


def behind_proxy(folder, services):
    """An HAProxy in front of `services`; when it fails to start, the services
    are killed before the error goes on."""
    try:
        return HAProxy(folder, [s.port for s in services])
    except BaseException:
        for service in services:
            service.kill()
        raise


def haproxy(exe, folder, checks):
    services = pair(exe, folder)
    proxy = behind_proxy(folder, services)
    try:
        load = Load(proxy.port, "Last ", 16, posts=120)
        load.join()
        database = services[0].database
        stored = stored_keys(database)
        checks.expect("every answer was 200", set(load.statuses), {200})
        checks.expect("answers with 200", sum(load.acked.values()), 16 * 120)
        checks.expect("every score answered with 200 is stored", sorted(set(load.acked) - set(stored)), [])
        checks.expect("no score stored twice", len(stored), len(set(stored)))
        checks.expect("the rows are the scores answered with 200", len(stored), len(load.acked))
        accepted = [s.metric("duplora_scores_posts_accepted_total") or 0 for s in services]
        duplicates = [s.metric("duplora_scores_posts_duplicate_total") or 0 for s in services]
        checks.true("both instances stored posts", all(a > 0 for a in accepted), accepted)
        checks.expect("stored and duplicates add up to the posts", sum(accepted) + sum(duplicates), 16 * 120)
        checks.expect("the duplicates are the repeated posts", sum(duplicates), 16 * 120 - len(stored))

        # A new best score on one instance; the other shows it within a second,
        # or, on a machine so busy that a post alone takes long, within ten posts' time.
        started = time.monotonic()
        answer = services[0].post(27, 10, "Neue Bestzeit")
        posted = time.monotonic()
        bound = max(1.0, 10 * (posted - started))
        checks.expect("the best score: status", answer and answer[0], 200)
        checks.true("the best score: rank 1", answer and b"Platz 1 von" in answer[2], answer)
        seen = None
        while time.monotonic() - posted < 5 * bound:
            listed = top(services[1])
            if listed and listed[0] == ("Neue Bestzeit", 27, 10):
                seen = time.monotonic() - posted
                break
            time.sleep(0.01)
        checks.true(f"the other instance shows it within {bound:.1f} s", seen is not None and seen <= bound, seen)
        print(f"the other instance showed the new best score after {1000 * (seen or 0):.0f} ms", flush=True)
        checks.expect("both show the same top 10", top(services[0]), top(services[1]))
        page = [s.get("/") for s in services]
        checks.expect("both show the same page", page[0][2], page[1][2])
    finally:
        proxy.stop()
        for service in services:
            checks.expect("stops with exit code 0", service.terminate(), 0)


def health(service):
    answer = service.get("/healthz")
    return answer and answer[0]


def database_restart(exe, folder, checks):
    services = pair(exe, folder)
    proxy = behind_proxy(folder, services)
    server = scoreservice.POSTGRES
    try:
        load = Load(proxy.port, "Neustart ", 8)
        wait_until(lambda: len(load.acked) >= 50, "posts answered before the stop")
        server.stop(signal.SIGQUIT)  # immediate shutdown: as if it had crashed
        down = time.monotonic()
        statuses = set()
        while time.monotonic() - down < ANSWER_BOUND:
            statuses = {health(s) for s in services}
            if statuses == {503}:
                break
            time.sleep(0.1)
        checks.expect("/healthz of both says the database is away", statuses, {503})
        answer = services[0].post(50, 500, "Während der Pause")
        checks.expect("a post while it is away: 503", answer and answer[0], 503)
        time.sleep(1.0)
        server.start()
        back = time.monotonic()
        recovered = None
        tries = 0
        while time.monotonic() - back < RECOVERY_BOUND:
            tries += 1  # a name of its own for each try, within the 20 characters
            answer = services[1].post(51, 500, f"Wieder da {tries}")
            if answer and answer[0] == 200:
                recovered = time.monotonic() - back
                break
            time.sleep(0.2)
        checks.true("posts are stored again, without a restart of the service", recovered is not None,
                    f"last answer: {answer and answer[:2]}")
        print(f"first post stored {recovered or 0:.2f} s after the database was back", flush=True)
        time.sleep(1.0)
        load.stop()
        # The health is asked in the background: it follows within a moment.
        healthy_again = time.monotonic() + ANSWER_BOUND
        while {health(s) for s in services} != {200} and time.monotonic() < healthy_again:
            time.sleep(0.1)
        checks.expect("/healthz of both is fine again", {health(s) for s in services}, {200})
        stored = stored_keys(services[0].database)
        checks.true("posts were answered with 200 before and after", len(load.acked) > 0, load.statuses)
        checks.true("answers were 200 or 503 only", set(load.statuses) <= {200, 503}, load.statuses)
        checks.true("some posts were refused with 503 while it was away", load.statuses.get(503, 0) > 0,
                    load.statuses)
        checks.expect("every score answered with 200 is stored", sorted(set(load.acked) - set(stored)), [])
        checks.expect("no score stored twice", len(stored), len(set(stored)))
        names = {name for name, _, _ in stored}
        checks.true("nothing stored that was not sent",
                    {k for k in stored if k[0].startswith("Neustart ")} <= load.sent)
        checks.true("the post refused while it was away is not stored", "Während der Pause" not in names)
    finally:
        if server.proc is None:
            server.start()
        proxy.stop()
        for service in services:
            checks.expect("stops with exit code 0", service.terminate(), 0)


RAW_NOTICE = ("FATAL:", "ERROR:", "WARNING:", "NOTICE:", "INFO:", "LOG:")


def notices(exe, folder, checks):
    """What PostgreSQL says besides results reaches the service's log with its
    prefix and a level, never stderr raw: the notices of a second start on the
    same database, and the FATAL of connections ended by an administrator."""
    database = new_database(folder)
    Service(exe, folder, database=database).terminate()
    service = Service(exe, folder, "--log-level", "debug", database=database)
    name = scoreservice.postgres.database_name(database)
    try:
        # The listener reads its connection all the time, so it hears its FATAL
        # at once; it connects after the address is printed.
        wait_until(lambda: scoreservice.POSTGRES.sql(
            f"SELECT count(*) FROM pg_stat_activity WHERE datname = '{name}' AND query LIKE 'LISTEN %'") != [["0"]],
            "the service's listener on the database")
        scoreservice.POSTGRES.sql(f"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '{name}'")
        deadline = time.monotonic() + ANSWER_BOUND
        while "database: FATAL:" not in service.log() and time.monotonic() < deadline:
            time.sleep(0.05)
        log = service.log()
        checks.true("the FATAL of an ended connection is logged with the service's prefix",
                    "duplora-scores: error: database: FATAL:" in log, log[-800:])
        checks.true("a second start's notices are logged with the service's prefix",
                    "duplora-scores: info: database: NOTICE:" in log, log[-800:])
        raw = [line for line in log.splitlines() if line.lstrip().startswith(RAW_NOTICE)]
        checks.expect("no notice reached stderr raw", raw, [])
    finally:
        checks.expect("stops with exit code 0", service.terminate(), 0)


def trusted_proxy(exe, folder, checks):
    database = new_database(folder)
    limit = ["--rate-limit", "0.001", "--rate-burst", "2", "--trusted-proxy", "127.0.0.1"]
    services = start_all(lambda: Service(exe, folder, *limit, database=database), 2)
    proxy = behind_proxy(folder, services)
    try:
        def post(source, name, forged=None):
            with socket.socket() as sock:
                sock.settimeout(ANSWER_BOUND)
                sock.bind((source, 0))
                sock.connect(("127.0.0.1", proxy.port))
                request = game_request(proxy.port, game_body(40, 95, name))
                if forged:
                    request = request.replace(b"\r\n\r\n", f"\r\nX-Forwarded-For: {forged}\r\n\r\n".encode(), 1)
                sock.sendall(request)
                answer = read_answer(sock, ANSWER_BOUND)
                return answer and answer[0]

        # Two instances, a burst of two each: the fifth post from one client is refused.
        first = [post("127.0.0.2", f"Eine {i}") for i in range(5)]
        checks.true("one client behind the proxy is limited", 429 in first, first)
        checks.expect("a client that claims another address is still limited",
                      post("127.0.0.2", "Verkleidet", forged="192.0.2.99"), 429)
        checks.expect("another client behind the same proxy is not", post("127.0.0.3", "Andere"), 200)
        # The access log's line follows the answer: it may come a moment later.
        deadline = time.monotonic() + ANSWER_BOUND
        while "127.0.0.3 - - [" not in services[0].log() + services[1].log() and time.monotonic() < deadline:
            time.sleep(0.05)
        checks.true("the log names the client, not the proxy",
                    "127.0.0.3 - - [" in services[0].log() + services[1].log())
    finally:
        proxy.stop()
        for service in services:
            service.terminate()


if __name__ == "__main__":
    sys.exit(main({"haproxy": haproxy, "databaseRestart": database_restart, "trustedProxy": trusted_proxy,
                   "notices": notices}))

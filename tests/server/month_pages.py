#!/usr/bin/env python3
"""Month pages, api/top?month= and the top page's validators, against the real
duplora-scores on either store, with scores stored in several months; and the
pages and /healthz while the database is held.

    month_pages.py DUPLORA_SCORES [--backend=postgresql] [months] [validators] [stalled]
"""
import os
import re
import signal
import sqlite3
import sys
import threading
import time

import scoreservice
from scoreservice import Service, main


def month_key(back):
    """("YYYY-MM", first ms, next month's first ms) of the month `back` months
    before this one, local time."""
    now = time.localtime()
    year, month = now.tm_year, now.tm_mon - back
    while month < 1:
        year, month = year - 1, month + 12
    start = int(time.mktime((year, month, 1, 0, 0, 0, 0, 0, -1)) * 1000)
    end = int(time.mktime((year + (month == 12), month % 12 + 1, 1, 0, 0, 0, 0, 0, -1)) * 1000)
    return f"{year:04d}-{month:02d}", start, end


def store_rows(database, rows):
    """(name, attempts, seconds, accepted ms) rows, written while no service runs."""
    values = ", ".join(f"('{name}', {attempts}, {seconds}, {accepted}, 1, 1)"
                       for name, attempts, seconds, accepted in rows)
    statement = ("INSERT INTO scores (name, attempts, seconds, accepted_at, placed_rank, placed_count) "
                 f"VALUES {values}")
    if database.startswith("postgresql://"):
        scoreservice.POSTGRES.sql(statement, scoreservice.postgres.database_name(database))
    else:
        import sqlite3
        with sqlite3.connect(database) as db:
            db.execute(statement)


def service_with(exe, folder, rows):
    first = Service(exe, folder)  # makes the schema
    first.terminate()
    store_rows(first.database, rows)
    return Service(exe, folder, database=first.database)


def months(exe, folder, checks):
    this, this_start, _ = month_key(0)
    past, past_start, _ = month_key(1)
    empty, _, _ = month_key(2)
    older, older_start, _ = month_key(3)
    now_ms = int(time.time() * 1000)
    service = service_with(exe, folder, [
        ("Diesmal", 40, 100, max(this_start, now_ms - 60_000)),
        ("Vormonat", 30, 90, past_start + 3600_000),
        ("Vormonat2", 35, 90, past_start + 7200_000),
        ("Damals", 28, 80, older_start + 3600_000),
    ])
    try:
        page = service.get("/")[2].decode()
        for key in (past, older):
            checks.true(f"the page links {key}", f'href="monat/{key}"' in page)
        checks.true("no link to the empty month", f"monat/{empty}" not in page)

        # target, status, names shown in order, names not shown, a line to find
        cases = [
            (f"/monat/{this}", 200, ["Diesmal"], ["Vormonat", "Damals"], None),
            (f"/monat/{past}", 200, ["Vormonat", "Vormonat2"], ["Diesmal", "Damals"], None),
            (f"/monat/{empty}", 200, [], ["Diesmal", "Vormonat", "Damals"], "hat niemand einen Punktestand eingetragen."),
            (f"/api/top?month={this}", 200, ["Diesmal"], ["Vormonat", "Damals"], f'"start":"{this}-01"'),
            (f"/api/top?month={past}&limit=1", 200, ["Vormonat"], ["Vormonat2", "Diesmal"], None),
            (f"/api/top?month={empty}", 200, [], ["Diesmal"], '"top":[]'),
            ("/monat/2026-13", 404, [], [], None),
            ("/monat/2026-1", 404, [], [], None),
            ("/monat/", 404, [], [], None),
            (f"/monat/{past}/", 404, [], [], None),
            ("/api/top?month=2026-00", 404, [], [], None),
            ("/api/top?month=", 404, [], [], None),
        ]
        for target, status, shown, hidden, line in cases:
            answer = service.get(target)
            checks.expect(f"{target}: status", answer and answer[0], status)
            if not answer or answer[0] != 200:
                continue
            body = answer[2].decode()
            places = [body.find(name + ("<" if "monat" in target else '"')) for name in shown]
            checks.true(f"{target}: shows {shown} in order", all(p >= 0 for p in places) and places == sorted(places),
                        body[-600:])
            for name in hidden:
                checks.true(f"{target}: does not show {name}", name + "<" not in body and name + '"' not in body)
            if line:
                checks.true(f"{target}: says {line!r}", line in body)
    finally:
        service.terminate()


def header_get(service, target, **headers):
    extra = "".join(f"{name.replace('_', '-')}: {value}\r\n" for name, value in headers.items())
    raw = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{extra}\r\n".encode()
    return scoreservice.exchange(service.port, raw)


def validators(exe, folder, checks):
    service = Service(exe, folder)
    try:
        checks.expect("a first score", service.post(40, 100, "Erste")[0], 200)
        for target in ("/", "/api/top", f"/monat/{month_key(0)[0]}"):
            status, headers, _ = header_get(service, target)
            tag = headers.get("etag", "")
            checks.true(f"{target}: a strong entity tag", re.fullmatch(r'"[0-9a-f]{16}"', tag), tag)
            checks.expect(f"{target}: revalidated each time", headers.get("cache-control"), "no-cache")
            again = header_get(service, target, If_None_Match=tag)
            checks.expect(f"{target}: 304 for the tag it has", again[0], 304)
            checks.expect(f"{target}: 304 without a body", again[2], b"")
            checks.expect(f"{target}: 304 names the tag", again[1].get("etag"), tag)
            checks.expect(f"{target}: 200 for another tag", header_get(service, target, If_None_Match='"0"')[0], 200)

        before = header_get(service, "/")[1]["etag"]
        checks.expect("a score outside the page's reach", service.post(41, 100, "Zweite")[0], 200)
        checks.expect("a new best score", service.post(27, 20, "Beste")[0], 200)
        status, headers, body = header_get(service, "/", If_None_Match=before)
        checks.expect("a new top score: the old tag no longer matches", status, 200)
        checks.true("a new top score: a new tag", headers.get("etag") not in ("", before))
        checks.true("a new top score: on the page", b"<td>Beste</td>" in body)

        link = re.search(r'src="(static/logo\.jpg\?v=[0-9a-f]{16})"', body.decode())
        checks.true("the page links the logo with its version", link)
        if link:
            status, headers, logo = header_get(service, "/" + link.group(1))
            checks.expect("logo: status", status, 200)
            checks.expect("logo: type", headers.get("content-type"), "image/jpeg")
            checks.true("logo: a JPEG", logo.startswith(b"\xff\xd8"))
            checks.expect("logo: kept for good", headers.get("cache-control"), "public, max-age=31536000, immutable")
            checks.expect("logo: 304 for its tag", header_get(service, "/" + link.group(1),
                                                              If_None_Match=headers.get("etag"))[0], 304)
        checks.expect("an unknown picture", header_get(service, "/static/nothing.png")[0], 404)
    finally:
        service.terminate()


def server_processes(root):
    """The PostgreSQL server's processes: the postmaster `root` first, then its children."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, waiting = [], [root]
    while waiting:
        pid = waiting.pop(0)
        found.append(pid)
        waiting.extend(children.get(pid, []))
    return found


class HeldDatabase:
    """The service's database held still: PostgreSQL's processes stopped
    (SIGSTOP), or SQLite's write lock taken by another program."""

    def __init__(self, database):
        self.database = database
        self.stopped = []
        self.lock = None

    def __enter__(self):
        if self.database.startswith("postgresql://"):
            self.stopped = server_processes(scoreservice.POSTGRES.proc.pid)
            for pid in self.stopped:
                os.kill(pid, signal.SIGSTOP)
        else:
            self.lock = sqlite3.connect(self.database, isolation_level=None)
            self.lock.execute("BEGIN IMMEDIATE")
        return self

    def __exit__(self, *exc):
        for pid in self.stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        if self.lock:
            self.lock.rollback()
            self.lock.close()


def stalled(exe, folder, checks):
    """Nothing that a page or a health check needs waits on the database:
    while it is held, they answer from memory (a month never asked for
    before included), and a post waits for it alone."""
    this, this_start, _ = month_key(0)
    past, past_start, _ = month_key(1)
    older, older_start, _ = month_key(3)
    now_ms = int(time.time() * 1000)
    service = service_with(exe, folder, [
        ("Diesmal", 40, 100, max(this_start, now_ms - 60_000)),
        ("Vormonat", 30, 90, past_start + 3600_000),
        ("Damals", 28, 80, older_start + 3600_000),
    ])
    patience = float(os.environ.get("DUPLORA_TEST_PATIENCE", "120"))

    def get(target):
        raw = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()
        return scoreservice.exchange(service.port, raw, patience)

    try:
        posted = {}
        with HeldDatabase(service.database):
            sender = threading.Thread(target=lambda: posted.update(answer=scoreservice.exchange(
                service.port, scoreservice.game_request(service.port, scoreservice.game_body(41, 100, "Gehalten")),
                timeout=patience)))
            sender.start()
            # target, what the answer must hold
            cases = [
                ("/", "Diesmal"),
                (f"/monat/{past}", "Vormonat"),
                (f"/api/top?month={older}&limit=50", "Damals"),
            ]
            health = get("/healthz")
            checks.true("held: /healthz answers", health and health[0] in (200, 503), health)
            for target, shown in cases:
                answer = get(target)
                checks.expect(f"held: {target} answers", answer and answer[0], 200)
                checks.true(f"held: {target} shows {shown}", answer and shown.encode() in answer[2])
        sender.join(patience)
        checks.true("released: the held post is answered", posted.get("answer") and posted["answer"][0] in (200, 503),
                    posted)
        checks.expect("released: a new post is stored", service.post(42, 100, "Danach")[0], 200)
    finally:
        service.terminate()


if __name__ == "__main__":
    sys.exit(main({"months": months, "validators": validators, "stalled": stalled}))

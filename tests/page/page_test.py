#!/usr/bin/env python3
"""The top-10 page in a real headless Chromium (Debian's), driven by
puppeteer-core: a real duplora-scores, filled with the scores of many players
over fourteen months, serves it; check_page.js measures the layout, runs
axe-core and keeps screenshots.

    page_test.py DUPLORA_SCORES NODE_PREFIX ARTIFACT_FOLDER

A player's score is posted as the game posts it, and its own page (the
address its answer ends with) is checked too.

NODE_PREFIX holds node_modules (set up by npm-setup from the committed
package-lock.json). The screenshots go to ARTIFACT_FOLDER.
"""
import os
import random
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import scoreservice  # noqa: E402

# Names as players type them: umlauts, markup, the longest allowed, one word.
NAMES = ["Jörg <&> Co", "Maximilian-Alexander", "Änne", "Lotte", "Kalle B.", "Mia", "Björn", "Zoë",
         "Großvater Heinz", "Ümit", "Sophie", "Paul", "Finn", "Ida", "Konstantinopelfahrer", "Luisa",
         "Ben", "Emma", "Noah", "Ölaf"]


def month_start(year, month):
    return int(time.mktime((year, month, 1, 0, 0, 0, 0, 0, -1)) * 1000)


def fill(database, count=600, seed=23):
    """Stores `count` scores spread over this month and the thirteen before,
    as another program would (the service is not running)."""
    rng = random.Random(seed)
    now = time.localtime()
    rows = []
    for i in range(count):
        back = rng.randrange(14)
        year, month = now.tm_year, now.tm_mon - back
        while month < 1:
            year, month = year - 1, month + 12
        start = month_start(year, month)
        end = month_start(year + (month == 12), month % 12 + 1)
        end = min(end, int(time.time() * 1000) - 60_000)
        accepted = rng.randrange(start, max(start + 1, end))
        attempts = max(27, int(rng.gauss(52, 14)))
        seconds = max(40, int(attempts * rng.uniform(3.0, 6.0)))
        rows.append((NAMES[i % len(NAMES)], attempts, seconds, accepted, 1, 1))
    # Five equal games early this month, the best of all: they share the first place.
    start = month_start(now.tm_year, now.tm_mon)
    rows += [(name, 27, 58, start + 1000 * i, 1, 1) for i, name in enumerate(["Mia", "Ben", "Ida", "Paul", "Finn"])]
    rows.sort(key=lambda row: row[3])
    with sqlite3.connect(database) as db:
        db.executemany("INSERT INTO scores (name, attempts, seconds, accepted_at, placed_rank, placed_count) "
                       "VALUES (?, ?, ?, ?, ?, ?)", rows)


def filled_service(exe, folder):
    """A running service on an SQLite file with the scores of fill()."""
    first = scoreservice.Service(exe, folder)  # makes the schema
    if first.terminate() != 0:
        raise RuntimeError("duplora-scores did not stop cleanly: " + first.log()[-2000:])
    fill(first.database)
    return scoreservice.Service(exe, folder, "--page-address", "https://punkte.example.org/",
                                "--game-site", "https://www.example.org/duplora/", database=first.database)


def main():
    exe, prefix, artifacts = (os.path.realpath(a) for a in sys.argv[1:4])
    os.makedirs(artifacts, exist_ok=True)
    with scoreservice.temp_folder() as folder:
        service = filled_service(exe, folder)
        try:
            # A player's post, as the game sends it: the answer ends with its page.
            answer = service.post(48, 190, "Konstantinopelfahrer")
            if answer is None or answer[0] != 200:
                print(f"FAIL: the post was refused: {answer!r}")
                return 1
            own_page = answer[2].decode("cp1252").rsplit(" ", 1)[-1]
            if not own_page.startswith("https://punkte.example.org/spiel/"):
                print(f"FAIL: the answer names no page: {answer[2]!r}")
                return 1
            environment = dict(os.environ, NODE_PATH=os.path.join(prefix, "node_modules"))
            result = subprocess.run(
                ["node", os.path.join(HERE, "check_page.js"), f"http://127.0.0.1:{service.port}/", artifacts,
                 f"http://127.0.0.1:{service.port}/spiel/" + own_page.rsplit("/", 1)[-1]],
                env=environment, timeout=600)
        finally:
            code = service.terminate()
        if code != 0:
            print(f"FAIL: duplora-scores ended with {code}: {service.log()[-2000:]}")
            return 1
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())

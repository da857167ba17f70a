"""Common citations in the stand-in engine at 50,000 papers, beside a reference in the same run.

The store is filled directly (50,000 papers, each citing 12 works of a pool of 40,000, so that
most works are cited by several papers), then the engine is started as the shell starts it and
timed over HTTP: the whole library (`paper_ids` null) and a 1,000-paper collection, beside
`GET /v1/references` (the full list of the same 50,000 papers: a plain read of the store)."""

import json
import os
import random
import sqlite3
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "engine" / "tests"))
from standin import Engine  # noqa: E402

PAPERS = int(os.environ.get("OSKEL_BENCH_COMMON_PAPERS", "50000"))
POOL = PAPERS * 4 // 5
CITES = 12
ROUNDS = int(os.environ.get("OSKEL_BENCH_ROUNDS", "5"))


def fill(data_dir):
    rng = random.Random(7)
    os.makedirs(data_dir, exist_ok=True)
    db = sqlite3.connect(os.path.join(data_dir, "engine.sqlite3"))
    db.executescript("""
        CREATE TABLE IF NOT EXISTS records (kind TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL,
                                            data TEXT NOT NULL, PRIMARY KEY (kind, id));
        CREATE TABLE IF NOT EXISTS links (kind TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL,
                                          seq INTEGER NOT NULL, PRIMARY KEY (kind, a, b));""")
    rows, seq = [], 0
    for i in range(PAPERS):
        pid = f"paper_{i:06d}"
        seq += 1
        rows.append(("paper", pid, seq, json.dumps({
            "paper_id": pid, "title": f"Library paper {i}", "authors": [f"Author {i % 997}"], "year": 1990 + i % 35,
            "venue": "Journal of Benchmarks", "doi": f"10.9999/lib.{i}", "abstract": None, "citekey": f"author{i}",
            "pdf_status": "missing", "index_status": None, "cited_by_count": None, "open_access_url": None,
            "source": "bench", "created_at": "2024-01-01T00:00:00Z"})))
        # Popular works are cited far more often than the rest, as in real reference lists.
        works = {int(POOL * rng.random() ** 2) for _ in range(CITES)}
        seq += 1
        rows.append(("cited_works", pid, seq, json.dumps({"paper_id": pid, "works": [
            {"citing_paper_id": pid, "position": n + 1, "openalex_id": None, "doi": f"10.8888/work.{w}",
             "title": f"Cited work number {w}", "authors": [f"Writer {w % 113}"], "year": 1950 + w % 70,
             "venue": "Annals of Citation", "cited_by_count": None} for n, w in enumerate(sorted(works))]})))
    with db:
        db.executemany("INSERT OR REPLACE INTO records(kind, id, seq, data) VALUES (?, ?, ?, ?)", rows)
    db.close()


def timed(engine, method, path, body=None):
    t = time.perf_counter()
    status, value, _ = engine.request(method, path, body, timeout=600)
    if status != 200:
        raise SystemExit(f"{method} {path} -> {status} {value}")
    return (time.perf_counter() - t) * 1000, value


def main():
    print(f"cores: {os.cpu_count()}")
    tmp = tempfile.mkdtemp(prefix="oskel-bench-common-")
    data = os.path.join(tmp, "data")
    t = time.perf_counter()
    fill(data)
    print(f"store filled with {PAPERS} papers citing {CITES} works each in {time.perf_counter() - t:.1f} s")
    engine = Engine(data_dir=data).start()
    try:
        scope = [f"paper_{i:06d}" for i in range(0, PAPERS, max(1, PAPERS // 1000))]
        whole, scoped, listed = [], [], []
        groups = scoped_groups = 0
        for _ in range(ROUNDS):
            ms, value = timed(engine, "GET", "/v1/references")
            assert len(value["references"]) == PAPERS
            listed.append(ms)
            ms, value = timed(engine, "POST", "/v1/citations/common", {"min_count": 2, "paper_ids": None})
            whole.append(ms)
            groups = len(value["citations"])
            ms, value = timed(engine, "POST", "/v1/citations/common", {"min_count": 2, "paper_ids": scope})
            scoped.append(ms)
            scoped_groups = len(value["citations"])
        ref = statistics.median(listed)
        print(f"  reference: GET /v1/references ({PAPERS} papers)        median {ref:9.1f} ms")
        for label, xs, n in (("whole library", whole, groups), (f"a {len(scope)}-paper collection", scoped, scoped_groups)):
            med = statistics.median(xs)
            print(f"  common citations, {label:24s} median {med:9.1f} ms   x{med / ref:.2f} of the reference"
                  f"   ({n} works cited twice or more)")
    finally:
        engine.stop()


if __name__ == "__main__":
    main()

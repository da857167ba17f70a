"""Record store: every record is a JSON document in one sqlite table, keyed by kind and id."""

import json
import os
import sqlite3
import threading
import time
import uuid

_SCHEMA = """
CREATE TABLE IF NOT EXISTS records (
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    data TEXT NOT NULL,
    PRIMARY KEY (kind, id)
);
CREATE TABLE IF NOT EXISTS links (
    kind TEXT NOT NULL,
    a TEXT NOT NULL,
    b TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (kind, a, b)
);
"""


def new_id(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:16]}"


def now_iso():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class Store:
    """One connection shared by the request threads; the lock serialises every statement."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self._db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self._db.execute("PRAGMA journal_mode=WAL")
        self._db.executescript(_SCHEMA)
        self._lock = threading.Lock()
        self._seq = self._db.execute(
            "SELECT COALESCE(MAX(seq), 0) FROM (SELECT seq FROM records UNION ALL SELECT seq FROM links)"
        ).fetchone()[0]

    def _next_seq(self):
        self._seq += 1
        return self._seq

    def get(self, kind, rid):
        with self._lock:
            row = self._db.execute("SELECT data FROM records WHERE kind=? AND id=?", (kind, rid)).fetchone()
        return json.loads(row[0]) if row else None

    def put(self, kind, rid, data):
        """Insert or replace; a replaced record keeps its place in the listing order."""
        text = json.dumps(data, ensure_ascii=False)
        with self._lock:
            row = self._db.execute("SELECT seq FROM records WHERE kind=? AND id=?", (kind, rid)).fetchone()
            seq = row[0] if row else self._next_seq()
            self._db.execute(
                "INSERT OR REPLACE INTO records(kind, id, seq, data) VALUES (?, ?, ?, ?)", (kind, rid, seq, text)
            )
        return data

    def put_many(self, kind, records):
        """Inserts or replaces (id, data) pairs in one transaction: one disk sync for the lot."""
        rows = [(rid, json.dumps(data, ensure_ascii=False)) for rid, data in records]
        with self._lock:
            self._db.execute("BEGIN")
            try:
                for rid, text in rows:
                    row = self._db.execute("SELECT seq FROM records WHERE kind=? AND id=?", (kind, rid)).fetchone()
                    seq = row[0] if row else self._next_seq()
                    self._db.execute(
                        "INSERT OR REPLACE INTO records(kind, id, seq, data) VALUES (?, ?, ?, ?)", (kind, rid, seq, text)
                    )
                self._db.execute("COMMIT")
            except BaseException:
                self._db.execute("ROLLBACK")
                raise

    def delete(self, kind, rid):
        with self._lock:
            cur = self._db.execute("DELETE FROM records WHERE kind=? AND id=?", (kind, rid))
        return cur.rowcount > 0

    def list(self, kind, newest_first=False):
        order = "DESC" if newest_first else "ASC"
        with self._lock:
            rows = self._db.execute(f"SELECT data FROM records WHERE kind=? ORDER BY seq {order}", (kind,)).fetchall()
        return [json.loads(r[0]) for r in rows]

    def link(self, kind, a, b):
        with self._lock:
            self._db.execute(
                "INSERT OR IGNORE INTO links(kind, a, b, seq) VALUES (?, ?, ?, ?)", (kind, a, b, self._next_seq())
            )

    def unlink(self, kind, a, b=None):
        with self._lock:
            if b is None:
                self._db.execute("DELETE FROM links WHERE kind=? AND a=?", (kind, a))
            else:
                self._db.execute("DELETE FROM links WHERE kind=? AND a=? AND b=?", (kind, a, b))

    def unlink_b(self, kind, b):
        with self._lock:
            self._db.execute("DELETE FROM links WHERE kind=? AND b=?", (kind, b))

    def linked(self, kind, a):
        with self._lock:
            rows = self._db.execute("SELECT b FROM links WHERE kind=? AND a=? ORDER BY seq", (kind, a)).fetchall()
        return [r[0] for r in rows]

    def clear(self, keep_kinds=()):
        with self._lock:
            marks = ",".join("?" * len(keep_kinds)) or "''"
            self._db.execute(f"DELETE FROM records WHERE kind NOT IN ({marks})", tuple(keep_kinds))
            self._db.execute("DELETE FROM links")

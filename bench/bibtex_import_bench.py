"""BibTeX import into the stand-in engine, over HTTP as the front end sends it.

For 1k, 5k and 20k generated entries: the whole `references.import` request (parse, duplicate
look-ups, one batched write) beside its anchor, the same text parsed alone in this process, and
the time per entry, so a super-linear cost shows as a growing per-entry figure. The front end
gives up on a request after 30 s; these stay far below that. Prints figures only.
"""

import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "engine" / "tests"))
sys.path.insert(0, str(ROOT / "engine" / "pylib"))
from standin import Engine  # noqa: E402
from test_bibliography import generated_bib  # noqa: E402
from oskel_engine import bibtex  # noqa: E402


def main():
    print(f"cores: {os.cpu_count()}")
    print(f"  {'entries':>8} {'MB':>6} {'import (HTTP)':>14} {'parse alone':>12} {'per entry':>10} {'added':>7}")
    for n in (1_000, 5_000, 20_000):
        text = generated_bib(n, seed=n)
        started = time.perf_counter()
        bibtex.parse_document(text)
        parse = time.perf_counter() - started
        engine = Engine().start()
        try:
            started = time.perf_counter()
            status, reply, _ = engine.request("POST", "/v1/references/import", {"content": text, "format": "bibtex"}, timeout=120)
            took = time.perf_counter() - started
        finally:
            engine.stop()
        if status != 200 or reply["added"] != n:
            print(f"import of {n} entries failed: {status} {reply if status != 200 else reply['added']}")
            sys.exit(1)
        print(f"  {n:>8} {len(text.encode()) / 1e6:>6.1f} {took:>12.2f} s {parse:>10.2f} s {took / n * 1e3:>7.3f} ms {reply['added']:>7}")


if __name__ == "__main__":
    main()

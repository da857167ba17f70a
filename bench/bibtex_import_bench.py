"""BibTeX import into the stand-in engine, over HTTP as the front end sends it.

Debian's tugboat.bib (texlive-bibtex-extra): the whole import beside the same text read alone
in this process, and the entries added plus those reported (already in the library, skipped)
beside BibTeX's own count of the file (\nocite{*} through `bibtex`), which must be equal.
For 1k, 5k and 20k generated entries: the whole `references.import` request (parse, duplicate
look-ups, one batched write) beside its anchor, the same text parsed alone in this process, and
the time per entry, so a super-linear cost shows as a growing per-entry figure. The front end
gives up on a request after 30 s; these stay far below that. Prints figures only.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "engine" / "tests"))
sys.path.insert(0, str(ROOT / "engine" / "pylib"))
from standin import Engine  # noqa: E402
from test_bibliography import TUGBOAT, generated_bib  # noqa: E402
from oskel_engine import biblio  # noqa: E402


def bibtex_count(path):
    """Entries BibTeX itself reads in the file: one \\bibitem per entry of \\nocite{*}."""
    with tempfile.TemporaryDirectory() as d:
        os.symlink(path, os.path.join(d, "refs.bib"))
        with open(os.path.join(d, "count.aux"), "w") as f:
            f.write("\\citation{*}\n\\bibdata{refs}\n\\bibstyle{plain}\n")
        subprocess.run(["bibtex", "-terse", "count"], cwd=d, capture_output=True)
        with open(os.path.join(d, "count.bbl"), encoding="utf-8", errors="replace") as f:
            return len(re.findall(r"\\bibitem", f.read()))


def tugboat():
    if not os.path.exists(TUGBOAT):
        print(f"{TUGBOAT} is missing: install texlive-bibtex-extra (scripts/install-deps.sh)")
        sys.exit(1)
    with open(TUGBOAT, encoding="utf-8") as f:
        text = f.read()
    started = time.perf_counter()
    biblio.parse_bibtex(text)
    parse = time.perf_counter() - started
    engine = Engine().start()
    try:
        started = time.perf_counter()
        status, reply, _ = engine.request("POST", "/v1/references/import", {"content": text, "format": "bibtex"}, timeout=300)
        took = time.perf_counter() - started
    finally:
        engine.stop()
    if status != 200:
        print(f"import of tugboat.bib failed: {status} {reply}")
        sys.exit(1)
    counted = bibtex_count(TUGBOAT)
    reported = reply["added"] + reply["duplicates"] + reply["skipped"]
    print(f"  tugboat.bib ({len(text.encode()) / 1e6:.1f} MB): import (HTTP) {took:.2f} s   reading alone {parse:.2f} s   "
          f"ratio {took / parse:.2f}")
    print(f"    added {reply['added']} + already in library {reply['duplicates']} + skipped {reply['skipped']} = {reported}"
          f"   BibTeX's own count {counted}   {'equal' if reported == counted else 'NOT EQUAL'}")
    if reported != counted:
        sys.exit(1)


def main():
    print(f"cores: {os.cpu_count()}")
    tugboat()
    print(f"  {'entries':>8} {'MB':>6} {'import (HTTP)':>14} {'parse alone':>12} {'per entry':>10} {'added':>7}")
    for n in (1_000, 5_000, 20_000):
        text = generated_bib(n, seed=n)
        started = time.perf_counter()
        biblio.parse_bibtex(text)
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

"""The reader's first page painted in the application window (WebKitGTK under Xvfb), for the
10 MiB manual and the 100 MB scanned PDF of the reader bench, beside pdf.js alone given the same
file by ranges from a plain local HTTP server in a bare WebKitGTK window of the app's own origin
(build/bench/bare_webview): the same engine, the same machine, the same run.

The paper is made in the engine's library and its PDF copied into the store as the import does;
the reader then opens it as any view opens it, and reads its ranges through the window's own
command bridge. Times are the page's own clock, from the open (or, for pdf.js alone, from its
first read) to the first frame after page 1 is drawn. The two sides take turns, document by
document; a first round is untimed, then the median of 3. The untimed round's first reader is each
build's first of its session, printed beside pdf.js alone's first open in a fresh bare window. Printed beside them: the range reads
and bytes before the first page, the mean read, and when the last of those bytes arrived.
`--app NAME=BINARY` (again for each build) puts builds side by side, each in a window of its own,
the sides' order turning round by round; `--rounds N` the timed rounds. Each reader is closed once
the pages in its view are drawn with their text, then the page is left alone for 200 ms
(OSKEL_BENCH_SETTLE_MS). OSKEL_BENCH_TRACE=1 prints, for each run, what the page's main thread and
pdf.js's worker did from the open to page 1 drawn: host calls and engine requests, messages to and
from the worker (which page's operator list, which range), the DOM's changes and the main thread's
busy spells.

`reader_window.py memory [--app NAME=BINARY ...] [--pairs N]`: the window's memory instead. The
reader opens the manual, finds a word (reading every page's text) and scrolls through every page;
then its idle release. pdf.js alone in the bare window reads every page's text and draws every page,
then cleans up. Each side in a fresh process of its own, in turns (pdf.js alone between the
readers, the builds alternating pair by pair); read from /proc: the resident size (RSS), PSS and
private memory of the window's WebKit web process (the UI process's child named WebKitWebProcess),
and the resident size of the UI process and of the network process beside it. Read after the work,
2 s after the release (the reader's idle release, or pdf.js's cleanup) and 60 s after it, when
WebKit's own memory checks have had their turn. Also the frames during the reader's scroll.

`reader_window.py reads [--app NAME=BINARY ...] [--rounds N]`: where a range read's time goes: the
same sizes through the command bridge, as bare bytes from the application's scheme, and over HTTP
(bench/reader/window_reads.py)."""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "reader"))
from window_support import BUILD, RENDERER_OUT  # noqa: E402
from window_first_page import first_pages  # noqa: E402
from window_memory import memory_figures  # noqa: E402
from window_reads import read_figures  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", nargs="?", choices=("first", "memory", "reads"), default="first")
    parser.add_argument("--app", action="append", default=[], metavar="NAME=BINARY",
                        help="an application build to measure, again for each build (default: this build's)")
    parser.add_argument("--pairs", type=int, default=2, help="memory: rounds of every build, pdf.js alone between")
    parser.add_argument("--rounds", type=int, default=3, help="first, reads: timed rounds, after one untimed")
    options = parser.parse_args()
    apps = [(name, str(Path(binary).resolve())) for name, binary in (a.split("=", 1) for a in options.app)]
    apps = apps or [("this build", str(BUILD / "oskel"))]
    for need in [Path(b) for _, b in apps] + [BUILD / "bench" / "bare_webview", RENDERER_OUT / "index.html"]:
        if not need.exists():
            sys.exit(f"{need} is missing: run scripts/build.sh")
    if options.mode == "memory":
        memory_figures(apps, options.pairs)
    elif options.mode == "reads":
        read_figures(apps, options.rounds)
    else:
        first_pages(apps, options.rounds)


if __name__ == "__main__":
    main()

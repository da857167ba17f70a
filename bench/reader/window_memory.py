"""The reader's memory in the application window, beside pdf.js alone in a bare window (see
reader_window.py)."""

import json
import os
import statistics
import sys
import time
from pathlib import Path

from app import Xvfb
from window_support import (CHUNK, MiB, PDFJS_BY_RANGES_JS, STORE_JS, UNTIL_JS, RangeServer, documents, loadavg,
                            pdfjs_assets, run_bare, start_app)

QUERY = "zeppelin"  # the reader bench's word: on about one page in eight
HELD = (2, 60)  # seconds after the release when the memory is read

# The reader in the window: opened as any view opens it, a find (every page's text read), then
# once every page box is laid out a brisk scroll to the end, drawing on the way (800 pixels every
# 16 ms, as the reader bench scrolls), the frames timed meanwhile; then a moment for the last pages.
MEMORY_APP_JS = UNTIL_JS + """
const { path, title, paperId, query } = %s;
const shown = () => document.querySelector('.tab-body:not([hidden]) .reader');
window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title, paperId } }));
await until(() => (shown()?.querySelector('[data-page-number="1"] canvas')?.width ?? 0) > 0);
const input = shown().querySelector('input[aria-label="Search in document"]');
const type = (text) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
type(query);
await until(() => /^[1-9]\\d*\\/\\d+$/.test(shown().querySelector('.reader-search-count')?.textContent ?? ''));
const found = shown().querySelector('.reader-search-count').textContent;
type('');
const pages = Number(/\\/\\s*(\\d+)/.exec(shown().querySelector('.reader-page-count')?.textContent ?? '')?.[1] ?? 0);
const laidOut = () => Math.max(0, ...[...shown().querySelectorAll('.pdfv-content')].map((c) => Number(c.dataset.pageCount)));
await until(() => pages > 0 && laidOut() === pages);
const frames = [];
let last = performance.now(), scrolling = true;
const frame = (now) => {
  frames.push(now - last);
  last = now;
  if (scrolling) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
const scroll = shown().querySelector('.pdfv-scroll');
const t0 = performance.now();
scroll.scrollTop = 0;
while (scroll.scrollTop + scroll.clientHeight < scroll.scrollHeight - 1) {
  scroll.scrollTop += 800;
  await new Promise((r) => setTimeout(r, 16));
}
const scrollMs = performance.now() - t0;
scrolling = false;
await new Promise((r) => setTimeout(r, 1500));
frames.sort((a, b) => a - b);
return { pages, found, scrollMs, frames: frames.length, p95: frames[Math.floor(frames.length * 0.95)],
  longest: frames[frames.length - 1], over50: frames.filter((f) => f > 50).length };
"""

# pdf.js alone (PDFJS_BY_RANGES_JS) reading the manual: every page's
# text read (a find) and every page drawn, then its cleanup, the document kept open. The page waits
# at the bench's server while its memory is read.
MEMORY_BARE_JS = """
const { url, module, workerUrl, chunk, hold, query } = %s;
""" + PDFJS_BY_RANGES_JS + """
const task = await openByRanges(url, chunk);
const doc = await task.promise;
const canvas = document.createElement('canvas');
const ratio = Math.min(devicePixelRatio, 2);
let hits = 0;
for (let n = 1; n <= doc.numPages; n++) {
  const page = await doc.getPage(n);
  hits += (await page.getTextContent()).items.map((i) => i.str ?? '').join(' ').toLowerCase().split(query).length - 1;
  const viewport = page.getViewport({ scale: ratio });
  canvas.width = viewport.width;
  canvas.height = viewport.height;
  await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
}
canvas.width = 0;
window.__kept = { task, doc };
await fetch(hold + '/full');
await doc.cleanup();
for (const after of %s) await fetch(hold + '/released-' + after);
return { pages: doc.numPages, hits };
"""

EMPTY_BARE_JS = "await fetch(%s + '/empty'); return true;"


def process_memory(pid):
    """A process's resident size, PSS and private memory (clean and dirty), in bytes, from /proc."""
    out = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            out["rss"] = int(line.split()[1]) * 1024
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
        name, value = line.split()[:2]
        fields[name.rstrip(":")] = int(value) * 1024
    out["pss"] = fields["Pss"]
    out["private"] = fields["Private_Clean"] + fields["Private_Dirty"]
    out["anon"] = fields["Anonymous"]  # near what WebKit's own checks count as the process's footprint
    return out


def children(pid):
    """The child processes of `pid`, by the kernel's name of their command (its first 15 characters)."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue  # gone meanwhile
        close = stat.rindex(")")
        if int(stat[close + 2:].split()[1]) == pid:
            kids.setdefault(stat[stat.index("(") + 1:close], []).append(int(entry))
    return kids


def window_memory(ui_pid):
    """The window's memory: its one web process (WebKit spawns it as the UI process's child, named
    WebKitWebProcess), the UI process, and WebKit's network process."""
    kids = children(ui_pid)
    web, network = kids.get("WebKitWebProces", []), kids.get("WebKitNetworkPr", [])
    if len(web) != 1 or len(network) != 1:
        raise RuntimeError(f"expected one web process and one network process under {ui_pid}: {kids}")
    return {"web": process_memory(web[0]), "ui": process_memory(ui_pid), "network": process_memory(network[0])}


def held_reads(pid, since, read):
    """Reads the window's memory at each of HELD seconds after `since` into `read`."""
    for after in HELD:
        time.sleep(max(0.0, since + after - time.monotonic()))
        read[f"released-{after}"] = window_memory(pid)


def app_memory(x, binary, manual):
    """One reader turn in a fresh application process."""
    app = start_app(x, manual, binary)
    try:
        c = app.control
        stored = c.eval(STORE_JS % json.dumps({"title": "Bench manual", "source": manual}), timeout=300)
        empty = window_memory(app.proc.pid)
        scrolled = c.eval(MEMORY_APP_JS % json.dumps({"path": stored["path"], "title": "Manual",
                                                      "paperId": stored["paperId"], "query": QUERY}), timeout=1800)
        done = time.monotonic()
        read = {"empty": empty, "full": window_memory(app.proc.pid)}
        # The reader lets its caches go after IDLE_RELEASE_MS (30 s) of quiet; read from then on.
        held_reads(app.proc.pid, done + 30, read)
        return dict(read, scroll=scrolled)
    finally:
        app.cleanup()


def bare_memory(x, server, args):
    """One pdf.js-alone turn in a fresh bare window, read while the page waits at the server."""
    read, pid, cleaned = {}, [None], [None]

    def on_hold(name):
        if name == "empty":
            time.sleep(2)
            read["empty"] = window_memory(pid[0])
        elif name == "full":
            read["full"] = window_memory(pid[0])
        else:
            cleaned[0] = cleaned[0] or time.monotonic()
            after = int(name.split("-")[1])
            time.sleep(max(0.0, cleaned[0] + after - time.monotonic()))
            read[name] = window_memory(pid[0])

    server.on_hold = on_hold
    started = lambda p: pid.__setitem__(0, p)  # noqa: E731
    run_bare(x, EMPTY_BARE_JS % json.dumps(server.hold), started)
    result = run_bare(x, MEMORY_BARE_JS % (json.dumps(dict(args, hold=server.hold, query=QUERY)), json.dumps(HELD)),
                      started)
    return dict(read, pages=result["pages"])


def memory_figures(apps, pairs):
    docs = documents()
    manual = docs["manual"]
    print(f"cores: {os.cpu_count()}; {loadavg()}; manual {os.path.getsize(manual) / MiB:.1f} MiB")
    module, worker = pdfjs_assets()
    server = RangeServer([manual])
    bare_args = {"url": server.urls[0], "module": module, "workerUrl": worker, "chunk": CHUNK}
    turns = ["bare"]
    for i in range(pairs):
        turns += (apps if i % 2 == 0 else apps[::-1]) + ["bare"]
    runs = {"bare": []} | {name: [] for name, _ in apps}
    try:
        with Xvfb() as x:
            for turn in turns:
                if os.environ.get("OSKEL_BENCH_VERBOSE"):
                    print(f"  ({turn if turn == 'bare' else turn[0]} ... {loadavg()})", file=sys.stderr)
                if turn == "bare":
                    runs["bare"].append(bare_memory(x, server, bare_args))
                else:
                    runs[turn[0]].append(app_memory(x, turn[1], manual))
    finally:
        server.close()

    def mib(b):
        return f"{b / MiB:5.0f}"

    def line(m):
        return (f"web {mib(m['web']['rss'])} RSS {mib(m['web']['pss'])} PSS {mib(m['web']['private'])} private"
                f" {mib(m['web']['anon'])} anon;"
                f" UI {mib(m['ui']['rss'])}, network {mib(m['network']['rss'])} RSS")

    bare = runs["bare"]
    print(f"memory in the window (WebKitGTK under Xvfb), MiB: the reader after a full scroll of the manual "
          f"({bare[0]['pages']} pages) and its idle release, beside pdf.js alone after its cleanup in a bare window; "
          f"each side in a fresh process, in turns; goal <= 1.2x the web process's RSS   {loadavg()}")
    print(f"  nothing opened: reader's window {line(runs[apps[0][0]][0]['empty'])}")
    print(f"                  bare window     {line(bare[0]['empty'])}")
    for i, b in enumerate(bare):
        print(f"  pdf.js alone {i + 1}: drawn {line(b['full'])}")
        for after in HELD:
            print(f"       cleanup + {after:2} s: {line(b[f'released-{after}'])}")
    anchor = {after: statistics.median(b[f"released-{after}"]["web"]["rss"] for b in bare) for after in HELD}
    anchor_total = {after: statistics.median(sum(m["rss"] for m in b[f"released-{after}"].values()) for b in bare)
                    for after in HELD}
    for name, _ in apps:
        for i, r in enumerate(runs[name]):
            sc = r["scroll"]
            print(f"  reader {name} {i + 1}: scrolled {mib(r['full']['web']['rss'])} web RSS ({sc['pages']} pages in "
                  f"{sc['scrollMs'] / 1000:.1f} s, {sc['frames']} frames, p95 {sc['p95']:.0f} ms, longest "
                  f"{sc['longest']:.0f} ms, {sc['over50']} over 50 ms; found {sc['found']})")
            for after in HELD:
                m = r[f"released-{after}"]
                total = sum(v["rss"] for v in m.values())
                print(f"       release + {after:2} s: {line(m)}   x{m['web']['rss'] / anchor[after]:.2f} web RSS, "
                      f"x{total / anchor_total[after]:.2f} all three")
    print(f"  medians of the web process's RSS, release + {HELD[0]} s / + {HELD[-1]} s:")
    print("    pdf.js alone   " + " / ".join(mib(anchor[a]) for a in HELD))
    for name, _ in apps:
        reader = {a: statistics.median(r[f"released-{a}"]["web"]["rss"] for r in runs[name]) for a in HELD}
        print(f"    reader {name:<7} " + " / ".join(f"{mib(reader[a])} x{reader[a] / anchor[a]:.2f}" for a in HELD))
    print(loadavg())

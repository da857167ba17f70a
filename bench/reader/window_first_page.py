"""The reader's first page painted in the application window, beside pdf.js alone in a bare
window (see reader_window.py)."""

import json
import os
import statistics
import time

from app import Xvfb
from window_support import (CHUNK, MiB, PDFJS_BY_RANGES_JS, STORE_JS, UNTIL_JS, RangeServer, documents, loadavg,
                            pdfjs_assets, run_bare, start_app)



# pdf.js alone (PDFJS_BY_RANGES_JS): an untimed open of the file first (the module, the worker and the
# connection start, as they have in the app by then), then the timed one. The page is drawn off
# screen, copied into a canvas on the page (as the reader does) and timed to the next frame.
BARE_JS = """
const { url, module, workerUrl, chunk, width } = %s;
""" + PDFJS_BY_RANGES_JS + """
let reads;
const read = async (url, offset, length) => {
  const started = performance.now();
  const reply = await readRange(url, offset, length);
  reads.push({ started, ended: performance.now(), bytes: reply.bytes.byteLength });
  return reply;
};
const once = async () => {
  reads = [];
  const t0 = performance.now();
  const task = await openByRanges(url, chunk, read);
  const doc = await task.promise;
  const loaded = performance.now() - t0;
  const page = await doc.getPage(1);
  const gotPage = performance.now() - t0;
  const base = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: width ? width / base.width : 1 });
  const off = document.createElement('canvas');
  off.width = Math.floor(viewport.width);
  off.height = Math.floor(viewport.height);
  await page.render({ canvas: off, canvasContext: off.getContext('2d'), viewport }).promise;
  const rendered = performance.now() - t0;
  const canvas = document.createElement('canvas');
  canvas.width = off.width;
  canvas.height = off.height;
  canvas.getContext('2d').drawImage(off, 0, 0);
  document.body.replaceChildren(canvas);
  await new Promise((r) => requestAnimationFrame(r));
  const ms = performance.now() - t0;
  const before = reads.filter((r) => r.started - t0 < ms);
  const result = { ms, loaded, gotPage, rendered, pages: doc.numPages, canvas: [canvas.width, canvas.height],
    reads: before.length, bytes: before.reduce((n, r) => n + r.bytes, 0),
    readMs: before.reduce((n, r) => n + r.ended - r.started, 0) / Math.max(1, before.length),
    lastByte: Math.max(0, ...before.map((r) => r.ended - t0)) };
  await task.destroy();
  return result;
};
const cold = await once();
const warm = await once();
// The open in a fresh window beside it: the anchor of the application's first open of a session.
return { ...warm, cold: cold.ms };
"""

# The reader in the window: the range reads through the bridge counted, the reader opened as
# any view opens it, timed to the first frame after page 1's canvas gets its drawing; then, once every page box
# is laid out (the other pages are read after the first one is drawn), its tab closed.
APP_JS = UNTIL_JS + """
const args = %s;
const { path, title, paperId } = args;
const library = window.oskel.library;
library.__readRange ??= library.readPdfRange.bind(library);
library.__stat ??= library.statPdf.bind(library);
let reads = [], stat = null;
library.readPdfRange = async (...args) => {
  const started = performance.now();
  const bytes = await library.__readRange(...args);
  reads.push({ started, ended: performance.now(), bytes: bytes.byteLength });
  return bytes;
};
library.statPdf = async (...args) => {
  const started = performance.now();
  const reply = await library.__stat(...args);
  stat = performance.now() - started;
  return reply;
};
const shown = () => document.querySelector('.tab-body:not([hidden]) .reader');
const canvas = () => shown()?.querySelector('[data-page-number="1"] canvas');
await until(() => !document.querySelector('.reader'));
// `settle`: how long the page is left alone after the last reader closed.
await new Promise((r) => setTimeout(r, args.settle ?? 200));
// Where the time goes: when the reader is in the page, when its first page is laid out (the
// document open and page 1 read), when page 1's drawing starts (its off-screen canvas is made),
// when its text layer is filled and when its canvas got the drawing. Watched by mutations, not
// polled by frames: the page renders no frames for the bench's sake.
const marks = {};
let drawnNow;
const isDrawn = new Promise((resolve) => (drawnNow = resolve));
const watch = new MutationObserver(() => {
  const now = performance.now() - t0;
  marks.mounted ??= shown() ? now : undefined;
  marks.shown ??= Number(shown()?.querySelector('.pdfv-content')?.dataset.pageCount) > 0 ? now : undefined;
  marks.text ??= shown()?.querySelector('[data-page-number="1"] .pdfreader-textlayer')?.childElementCount ? now : undefined;
  if (marks.drawn === undefined && (canvas()?.width ?? 0) > 0) {
    marks.drawn = now;
    drawnNow();
  }
});
watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['width', 'data-page-count'] });
const getContext = HTMLCanvasElement.prototype.getContext;
HTMLCanvasElement.prototype.getContext = function (...args) {
  if (this.width > 0 && !this.isConnected) marks.drawing ??= performance.now() - t0;
  return getContext.apply(this, args);
};
// With `trace`: what the page's main thread and pdf.js's worker do from the open to page 1 drawn.
const trace = [];
const stopTrace = [];
if (args.trace) {
  const at = () => Math.round(performance.now() - t0);
  const ipc = window.__OSKEL_IPC__;
  const invoke = ipc.invoke;
  ipc.invoke = function (name, a) {
    const s = at();
    const p = invoke.call(this, name, a);
    Promise.resolve(p).then(() => trace.push([s, 'host', name + (a?.offset !== undefined ? ' @' + a.offset : '') + ' ..' + at()]), () => {});
    return p;
  };
  stopTrace.push(() => (ipc.invoke = invoke));
  const fetch0 = window.fetch;
  window.fetch = function (url, o) {
    const s = at();
    const p = fetch0.call(this, url, o);
    p.then(() => trace.push([s, 'fetch', String(url).replace(/^https?:\/\/[^/]+/, '') + ' ..' + at()]), () => {});
    return p;
  };
  stopTrace.push(() => (window.fetch = fetch0));
  const what = (d) => d && (d.action ? d.action + (d.data?.pageIndex !== undefined ? ' p' + (d.data.pageIndex + 1) : '') + (d.data?.begin !== undefined ? ' @' + d.data.begin : '') : d.stream !== undefined ? 'stream' + d.stream + (d.chunk?.byteLength ? ' ' + d.chunk.byteLength : '') : d.isReply ? 'reply' : null);
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (d, ...rest) {
    const w = what(d);
    if (w) trace.push([at(), 'to worker', w]);
    return post.call(this, d, ...rest);
  };
  stopTrace.push(() => (Worker.prototype.postMessage = post));
  const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data');
  const seen = new WeakSet();
  Object.defineProperty(MessageEvent.prototype, 'data', { configurable: true, get() {
    const d = data.get.call(this);
    if (this.target instanceof Worker && !seen.has(this)) {
      seen.add(this);
      const w = what(d);
      if (w) trace.push([at(), 'from worker', w + (d.data?.[1] ? ' ' + d.data[1] : '')]);
    }
    return d;
  } });
  stopTrace.push(() => Object.defineProperty(MessageEvent.prototype, 'data', data));
  let last = performance.now();
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    if (now - last > 12) trace.push([Math.round(last - t0), 'main busy', Math.round(now - last) + ' ms']);
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  stopTrace.push(() => (ticking = false));
  const dom = new MutationObserver((records) => {
    const where = new Set(records.map((r) => (r.target.className && typeof r.target.className === 'string' ? r.target.className.split(' ')[0] : r.target.nodeName)));
    trace.push([at(), 'dom', records.length + ' in ' + [...where].slice(0, 6).join(',')]);
  });
  dom.observe(document.body, { subtree: true, childList: true });
  stopTrace.push(() => dom.disconnect());
}
const t0 = performance.now();
window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title, paperId } }));
await isDrawn;
await new Promise((r) => requestAnimationFrame(r));
const ms = performance.now() - t0;
HTMLCanvasElement.prototype.getContext = getContext;
stopTrace.forEach((stop) => stop());
if (args.trace) marks.trace = trace.sort((a, b) => a[0] - b[0]);
watch.disconnect();
marks.timeline = reads.filter((r) => r.started - t0 < ms).map((r) => [Math.round(r.started - t0), Math.round(r.ended - t0), r.bytes]);
const before = reads.filter((r) => r.started - t0 < ms);
const drawn = canvas();
const result = { ms, ...marks, firstRead: Math.min(...before.map((r) => r.started - t0)), stat, canvas: [drawn.width, drawn.height], reads: before.length,
  bytes: before.reduce((n, r) => n + r.bytes, 0),
  readMs: before.reduce((n, r) => n + r.ended - r.started, 0) / Math.max(1, before.length),
  lastByte: Math.max(0, ...before.map((r) => r.ended - t0)) };
const count = () => Math.max(0, ...[...shown().querySelectorAll('.pdfv-content')].map((c) => Number(c.dataset.pageCount)));
const pages = Number(/\\/\\s*(\\d+)/.exec(shown().querySelector('.reader-page-count')?.textContent ?? '')?.[1] ?? 0);
await until(() => pages > 0 && count() === pages);
result.pages = pages;
// Closed once the pages in view are drawn with their text: closed sooner, their work still held
// pdf.js's one worker while the next document opened (a second or more under load), and the next
// run measured that instead of its own first page.
await until(() => {
  const boxes = [...shown().querySelectorAll('.pdfv-page')].filter((b) => b.querySelector('canvas'));
  return boxes.length > 1 && boxes.every((b) => b.querySelector('canvas').width > 0 && b.querySelector('.endOfContent'));
});
document.querySelector(`button[aria-label="Close ${title}"]`).click();
await until(() => !document.querySelector('.reader'));
library.readPdfRange = library.__readRange;
library.statPdf = library.__stat;
return result;
"""

def bare_first_page(x, args):
    """pdf.js alone in the bare window, timed to its first page."""
    return run_bare(x, BARE_JS % json.dumps(args))


def first_pages(apps, rounds=3):
    """Every build in `apps` ((name, binary) pairs) beside pdf.js alone, document by document: a
    round untimed, then rounds in turns, the order of the sides turning each round."""
    started = time.time()
    docs = documents()
    print(f"cores: {os.cpu_count()}; {loadavg()}; manual {os.path.getsize(docs['manual']) / MiB:.1f} MiB, "
          f"scans {os.path.getsize(docs['scans']) / MiB:.1f} MiB (set in {time.time() - started:.0f} s, "
          f"or kept from an earlier run)")
    module, worker = pdfjs_assets()
    server = RangeServer([docs["manual"], docs["scans"]])
    figures = []
    # Each build's very first reader of its session (the manual's untimed round), beside pdf.js
    # alone's first open in each fresh bare window.
    first_open = {}
    with Xvfb() as x:
        running = []
        try:
            for name, binary in apps:
                running.append((name, start_app(x, "\n".join([docs["manual"], docs["scans"]]), binary)))
            for (doc, source), url in zip((("manual", docs["manual"]), ("scans", docs["scans"])), server.urls):
                stored = {name: app.control.eval(STORE_JS % json.dumps({"title": f"Bench {doc}", "source": source}),
                                                 timeout=300) for name, app in running}
                runs = {"bare": []} | {name: [] for name, _ in running}
                width = None
                sides = [name for name, _ in running] + ["bare"]
                for round_ in range(rounds + 1):
                    # The readers first in the untimed round: pdf.js alone then draws at their width.
                    turn = sides if round_ == 0 else sides[round_ % len(sides):] + sides[:round_ % len(sides)]
                    for side in turn:
                        if side == "bare":
                            r = bare_first_page(x, {"url": url, "module": module, "workerUrl": worker,
                                                    "chunk": CHUNK, "width": width})
                        else:
                            app = dict(running)[side]
                            r = app.control.eval(APP_JS % json.dumps({"path": stored[side]["path"],
                                                                      "title": f"{doc} {round_}",
                                                                      "paperId": stored[side]["paperId"],
                                                                      "trace": bool(os.environ.get("OSKEL_BENCH_TRACE")),
                                                                      "settle": int(os.environ.get("OSKEL_BENCH_SETTLE_MS", "200"))}),
                                                 timeout=900)
                            width = width or r["canvas"][0]
                            if round_ == 0 and not figures:
                                first_open[side] = r["ms"]
                        if round_:
                            runs[side].append(r)
                figures.append((doc, os.path.getsize(source), runs))
        finally:
            for _, app in running:
                app.cleanup()
            server.close()

    def runs_text(runs):
        return ", ".join(f"{r['ms']:.0f}" for r in runs)

    def med(runs, key):
        return statistics.median(r[key] for r in runs)

    print(f"first page painted in the application window (WebKitGTK), median of {rounds} after a round untimed; "
          f"goal <= 500 ms and <= 1.2x pdf.js alone by ranges over HTTP in a bare WebKitGTK window   {loadavg()}")
    colds = [r["cold"] for _, _, runs in figures for r in runs["bare"]]
    print(f"  first open of a session: pdf.js alone in a fresh window {statistics.median(colds):.0f} ms "
          f"(median of {len(colds)}, either document; then {statistics.median(r['ms'] for _, _, runs in figures for r in runs['bare']):.0f} ms)")
    for name, _ in apps:
        print(f"    reader ({name}): its first reader of the session {first_open[name]:.0f} ms (the manual)")
    for doc, size, runs in figures:
        bare = runs["bare"]
        b = med(bare, "ms")
        pages = next(r for name, r in runs.items() if name != "bare")[-1]["pages"]
        print(f"  {doc} ({size / MiB:.0f} MiB, {pages} pages): pdf.js alone {b:6.0f} ms (runs: {runs_text(bare)})")
        last = bare[-1]
        print(f"    alone: {last['reads']} reads, {last['bytes'] / 1024:.0f} KiB before the first page; "
              f"a read {med(bare, 'readMs'):.1f} ms over HTTP; last byte at {med(bare, 'lastByte'):.0f} ms; "
              f"page 1 drawn {last['canvas'][0]}x{last['canvas'][1]}; document open {med(bare, 'loaded'):.0f}, "
              f"page 1 read {med(bare, 'gotPage'):.0f}, drawn {med(bare, 'rendered'):.0f}")
        for name, _ in apps:
            reader = runs[name]
            r = med(reader, "ms")
            last = reader[-1]
            print(f"    reader ({name}) {r:6.0f} ms  x{r / b:.2f}   (runs: {runs_text(reader)})")
            print(f"      {last['reads']} reads, {last['bytes'] / 1024:.0f} KiB before the first page; "
                  f"a read {med(reader, 'readMs'):.1f} ms through the bridge; last byte at {med(reader, 'lastByte'):.0f} ms; "
                  f"page 1 drawn {last['canvas'][0]}x{last['canvas'][1]}; size asked in {med(reader, 'stat'):.1f} ms")
            print(f"      where the time goes (medians, ms from the open): reader in the page {med(reader, 'mounted'):.0f}, "
                  f"first read {med(reader, 'firstRead'):.0f}, page 1 laid out {med(reader, 'shown'):.0f}, "
                  f"drawing {med(reader, 'drawing'):.0f}, drawn {med(reader, 'drawn'):.0f} "
                  f"(text layer {med(reader, 'text') if all(r.get('text') for r in reader) else 'after it'})")
            if os.environ.get("OSKEL_BENCH_DETAIL"):
                for r in reader:
                    print(f"        run: drawing from {r.get('drawing')}, reads (start, end, bytes) {r['timeline']}")
            if os.environ.get("OSKEL_BENCH_TRACE"):
                for r in reader:
                    print(f"        run of {r['ms']:.0f} ms, traced (ms from the open):")
                    for t, kind, text in r.get("trace", []):
                        print(f"          {t:5d} {kind:12s} {text}")
    print(loadavg())

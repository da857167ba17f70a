"""The reader's first page painted in the application window (WebKitGTK under Xvfb), for the
10 MiB manual and the 100 MB scanned PDF of the reader bench, beside pdf.js alone given the same
file by ranges from a plain local HTTP server in a bare WebKitGTK window of the app's own origin
(build/bench/bare_webview): the same engine, the same machine, the same run.

The paper is made in the engine's library and its PDF copied into the store as the import does;
the reader then opens it as any view opens it, and reads its ranges through the window's own
command bridge. Times are the page's own clock, from the open (or, for pdf.js alone, from its
first read) to the first frame after page 1 is drawn. The two sides take turns, document by
document; a first round is untimed, then the median of 3. Printed beside them: the range reads
and bytes before the first page, the mean read, and when the last of those bytes arrived.

`reader_window.py memory [--app NAME=BINARY ...] [--pairs N]`: the window's memory instead. The
reader opens the manual, finds a word (reading every page's text) and scrolls through every page;
then its idle release. pdf.js alone in the bare window reads every page's text and draws every page,
then cleans up. Each side in a fresh process of its own, in turns (pdf.js alone between the
readers, the builds alternating pair by pair); read from /proc: the resident size (RSS), PSS and
private memory of the window's WebKit web process (the UI process's child named WebKitWebProcess),
and the resident size of the UI process and of the network process beside it. Read after the work,
2 s after the release (the reader's idle release, or pdf.js's cleanup) and 60 s after it, when
WebKit's own memory checks have had their turn. Also the frames during the reader's scroll."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "native"))
from app import App, BUILD, ROOT, Xvfb  # noqa: E402

RENDERER_OUT = ROOT / "out" / "renderer"
ROUNDS = 4  # the first one untimed
MiB = 1 << 20


def loadavg():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def documents():
    """The manual and the scans, made as the reader bench makes them (or kept from its last run)."""
    script = ("import('./bench/reader/documents.mjs').then((m) => {"
              " const d = m.readerDocuments(); console.log(JSON.stringify({manual: d.manual, scans: d.big})); })")
    out = subprocess.run(["node", "--input-type=module", "-e", script], cwd=ROOT, check=True,
                         stdout=subprocess.PIPE, text=True, timeout=3600).stdout
    return json.loads(out.strip().splitlines()[-1])


class RangeServer:
    """A plain local HTTP server of byte ranges (keep-alive, CORS), in a thread of its own. A GET of
    /hold/NAME is answered once `on_hold(NAME)` returns: the page waits there while it is measured."""

    def __init__(self, files):
        self.on_hold = lambda name: None
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "Range")
                self.send_header("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges")

            def do_OPTIONS(self):
                # 200, not 204: WebKitGTK drops the connection after a 204 preflight.
                self.send_response(200)
                self.cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                if self.path.startswith("/hold/"):
                    owner.on_hold(self.path[len("/hold/"):])
                    self.send_response(200)
                    self.cors()
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                path = files[int(self.path.strip("/"))]
                size = os.path.getsize(path)
                spec = self.headers.get("Range", "")
                if not spec.startswith("bytes="):
                    self.send_response(416)
                    self.cors()
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                first, last = (int(x) for x in spec[len("bytes="):].split("-"))
                last = min(last, size - 1)
                with open(path, "rb") as f:
                    f.seek(first)
                    body = f.read(last - first + 1)
                self.send_response(206)
                self.cors()
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.urls = [f"http://127.0.0.1:{self.server.server_address[1]}/{i}" for i in range(len(files))]
        self.hold = f"http://127.0.0.1:{self.server.server_address[1]}/hold"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# pdf.js alone, the application's own build of it and of its worker, with the reader's range
# options and chunk size: an untimed open of the file first (the module, the worker and the
# connection start, as they have in the app by then), then the timed one. The page is drawn off
# screen, copied into a canvas on the page (as the reader does) and timed to the next frame.
BARE_JS = """
const { url, module, workerUrl, chunk, width } = %s;
const pdfjs = await import(module);
const worker = pdfjs.PDFWorker.create({ port: new Worker(workerUrl, { type: 'module' }) });
const options = { worker, cMapUrl: location.origin + '/pdfjs/cmaps/', cMapPacked: true,
  standardFontDataUrl: location.origin + '/pdfjs/standard_fonts/', isEvalSupported: false };
let reads;
const read = async (offset, length) => {
  const started = performance.now();
  const reply = await fetch(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
  if (reply.status !== 206) throw new Error(`range read answered ${reply.status}`);
  const bytes = new Uint8Array(await reply.arrayBuffer());
  const total = Number(/\\/(\\d+)$/.exec(reply.headers.get('Content-Range'))[1]);
  const ended = performance.now();
  reads.push({ started, ended, bytes: bytes.byteLength });
  return { bytes, total };
};
const once = async () => {
  reads = [];
  const t0 = performance.now();
  const first = await read(0, chunk);
  const transport = new pdfjs.PDFDataRangeTransport(first.total, first.bytes);
  transport.requestDataRange = (begin, end) => read(begin, end - begin).then((r) => transport.onDataRange(begin, r.bytes));
  const task = pdfjs.getDocument({ rangeChunkSize: chunk, range: transport, disableStream: true, disableAutoFetch: true, ...options });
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
await once();
return await once();
"""

# Waits for `check` to hold, looking once a frame.
UNTIL_JS = """
const until = (check, timeout = 600000) => new Promise((resolve, reject) => {
  const end = performance.now() + timeout;
  const poll = () => {
    const value = check();
    if (value) resolve(value);
    else if (performance.now() > end) reject(new Error('timed out: ' + check));
    else requestAnimationFrame(poll);
  };
  poll();
});
"""

# The reader in the window: the range reads through the bridge counted, the reader opened as
# any view opens it, timed to the first frame after page 1's canvas gets its drawing; then, once every page box
# is laid out (the other pages are read after the first one is drawn), its tab closed.
APP_JS = UNTIL_JS + """
const { path, title, paperId } = %s;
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
await new Promise((r) => setTimeout(r, 200));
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
const t0 = performance.now();
window.dispatchEvent(new CustomEvent('kivo:open-reader', { detail: { filePath: path, title, paperId } }));
await isDrawn;
await new Promise((r) => requestAnimationFrame(r));
const ms = performance.now() - t0;
HTMLCanvasElement.prototype.getContext = getContext;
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
document.querySelector(`button[aria-label="Close ${title}"]`).click();
await until(() => !document.querySelector('.reader'));
library.readPdfRange = library.__readRange;
library.statPdf = library.__stat;
return result;
"""

# A paper in the engine's library and its PDF copied into the store, as the import does.
STORE_JS = """
const { title, source } = %s;
const { baseUrl, token } = await window.oskel.getEngineInfo();
const reply = await fetch(baseUrl + '/v1/references', { method: 'POST',
  headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
  body: JSON.stringify({ title }) });
if (!reply.ok) throw new Error('the engine answered ' + reply.status);
const paperId = (await reply.json()).paper.paper_id;
await window.oskel.library.pickPdfs();
const stored = await window.oskel.library.storePdf(paperId, source);
return { paperId, path: stored.path };
"""


def run_bare(x, source, started=lambda pid: None):
    """Runs `source` in a bare WebKitGTK window of the app's origin serving the built page; its value.
    `started` gets the window's process id."""
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write(source)
        script = f.name
    home = tempfile.mkdtemp(prefix="oskel-bare-")
    env = dict(os.environ, DISPLAY=x.display, NO_AT_BRIDGE="1", HOME=home, XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache")
    try:
        p = subprocess.Popen([str(BUILD / "bench" / "bare_webview"), "--script", script, "--root", str(RENDERER_OUT)],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        started(p.pid)
        try:
            out, _ = p.communicate(timeout=900)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise
    finally:
        os.unlink(script)
        subprocess.run(["rm", "-rf", home])
    for line in out.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    raise RuntimeError("bare page: " + out.strip()[-500:])


def bare_first_page(x, args):
    """pdf.js alone in the bare window, timed to its first page."""
    return run_bare(x, BARE_JS % json.dumps(args))


def pdfjs_assets():
    """The app's own pdf.js module and worker, as built into the front end."""
    module = sorted((RENDERER_OUT / "assets").glob("pdf-*.js"))
    worker = sorted((RENDERER_OUT / "assets").glob("pdf.worker.min-*.js"))
    if len(module) != 1 or len(worker) != 1:
        raise RuntimeError(f"expected one pdf.js module and one worker in {RENDERER_OUT / 'assets'}: {module} {worker}")
    return "/assets/" + module[0].name, "/assets/" + worker[0].name


def first_pages():
    started = time.time()
    docs = documents()
    print(f"cores: {os.cpu_count()}; {loadavg()}; manual {os.path.getsize(docs['manual']) / MiB:.1f} MiB, "
          f"scans {os.path.getsize(docs['scans']) / MiB:.1f} MiB (set in {time.time() - started:.0f} s, "
          f"or kept from an earlier run)")
    module, worker = pdfjs_assets()
    chunk = 1 << 18  # the reader's range chunk
    server = RangeServer([docs["manual"], docs["scans"]])
    figures = []
    with Xvfb() as x:
        app = App(x.display, env={"OSKEL_E2E_PICK_PDFS": "\n".join([docs["manual"], docs["scans"]])})
        try:
            app.start()
            c = app.control
            c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=120)
            for (name, source), url in zip((("manual", docs["manual"]), ("scans", docs["scans"])), server.urls):
                stored = c.eval(STORE_JS % json.dumps({"title": f"Bench {name}", "source": source}), timeout=300)
                reader, bare = [], []
                width = None
                for round_ in range(ROUNDS):
                    # The reader first in the untimed round: pdf.js alone then draws at its width.
                    sides = ("app", "bare") if round_ == 0 else ("bare", "app")
                    for side in sides:
                        if side == "app":
                            r = c.eval(APP_JS % json.dumps({"path": stored["path"], "title": f"{name} {round_}",
                                                            "paperId": stored["paperId"]}), timeout=900)
                            width = width or r["canvas"][0]
                            (reader if round_ else []).append(r)
                        else:
                            b = bare_first_page(x, {"url": url, "module": module, "workerUrl": worker,
                                                    "chunk": chunk, "width": width})
                            (bare if round_ else []).append(b)
                figures.append((name, os.path.getsize(source), reader, bare))
        finally:
            app.cleanup()
            server.close()

    def runs_text(runs):
        return ", ".join(f"{r['ms']:.0f}" for r in runs)

    def med(runs, key):
        return statistics.median(r[key] for r in runs)

    print(f"first page painted in the application window (WebKitGTK), median of {ROUNDS - 1} after a round untimed; "
          f"goal <= 500 ms and <= 1.2x pdf.js alone by ranges over HTTP in a bare WebKitGTK window   {loadavg()}")
    for name, size, reader, bare in figures:
        r, b = med(reader, "ms"), med(bare, "ms")
        print(f"  {name} ({size / MiB:.0f} MiB, {reader[-1]['pages']} pages): reader {r:6.0f} ms  x{r / b:.2f}   "
              f"pdf.js alone {b:6.0f} ms   (runs: reader {runs_text(reader)}; alone {runs_text(bare)})")
        for label, runs, how in (("reader", reader, "through the bridge"), ("alone", bare, "over HTTP")):
            last = runs[-1]
            print(f"    {label:<7} {last['reads']} reads, {last['bytes'] / 1024:.0f} KiB before the first page; "
                  f"a read {med(runs, 'readMs'):.1f} ms {how}; last byte at {med(runs, 'lastByte'):.0f} ms; "
                  f"page 1 drawn {last['canvas'][0]}x{last['canvas'][1]}"
                  + (f"; size asked in {med(runs, 'stat'):.1f} ms" if label == "reader" else ""))
        print(f"    where the time goes (medians, ms from the open): reader in the page {med(reader, 'mounted'):.0f}, "
              f"first read {med(reader, 'firstRead'):.0f}, page 1 laid out {med(reader, 'shown'):.0f}, "
              f"drawing {med(reader, 'drawing'):.0f}, drawn {med(reader, 'drawn'):.0f} (text layer {med(reader, 'text') if all(r.get('text') for r in reader) else 'after it'}); pdf.js alone: document open {med(bare, 'loaded'):.0f}, "
              f"page 1 read {med(bare, 'gotPage'):.0f}, drawn {med(bare, 'rendered'):.0f}")
        if os.environ.get("OSKEL_BENCH_DETAIL"):
            for r in reader:
                print(f"      reader run: drawing from {r.get('drawing')}, reads (start, end, bytes) {r['timeline']}")
    print(loadavg())


# --- memory ------------------------------------------------------------------------------------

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

# pdf.js alone, the app's own build of it, reading the manual by the reader's ranges: every page's
# text read (a find) and every page drawn, then its cleanup, the document kept open. The page waits
# at the bench's server while its memory is read.
MEMORY_BARE_JS = """
const { url, module, workerUrl, chunk, hold, query } = %s;
// pdf.js reads a page's text by async iteration of a stream, which this WebKit lacks: added as the
// application's own front end adds it.
ReadableStream.prototype[Symbol.asyncIterator] ??= function () {
  const reader = this.getReader();
  return { next: () => reader.read(), return: async () => (reader.releaseLock(), { done: true }),
    [Symbol.asyncIterator]() { return this; } };
};
const pdfjs = await import(module);
const worker = pdfjs.PDFWorker.create({ port: new Worker(workerUrl, { type: 'module' }) });
const read = async (offset, length) => {
  const reply = await fetch(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
  if (reply.status !== 206) throw new Error(`range read answered ${reply.status}`);
  const bytes = new Uint8Array(await reply.arrayBuffer());
  return { bytes, total: Number(/\\/(\\d+)$/.exec(reply.headers.get('Content-Range'))[1]) };
};
const first = await read(0, chunk);
const transport = new pdfjs.PDFDataRangeTransport(first.total, first.bytes);
transport.requestDataRange = (begin, end) => read(begin, end - begin).then((r) => transport.onDataRange(begin, r.bytes));
const task = pdfjs.getDocument({ rangeChunkSize: chunk, range: transport, disableStream: true, disableAutoFetch: true,
  worker, cMapUrl: location.origin + '/pdfjs/cmaps/', cMapPacked: true,
  standardFontDataUrl: location.origin + '/pdfjs/standard_fonts/', isEvalSupported: false });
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
    app = App(x.display, env={"OSKEL_E2E_PICK_PDFS": manual}, binary=binary)
    try:
        app.start()
        c = app.control
        c.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=120)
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
    bare_args = {"url": server.urls[0], "module": module, "workerUrl": worker, "chunk": 1 << 18}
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", nargs="?", choices=("first", "memory"), default="first")
    parser.add_argument("--app", action="append", default=[], metavar="NAME=BINARY",
                        help="memory: an application build to measure (default: this build's)")
    parser.add_argument("--pairs", type=int, default=2, help="memory: rounds of every build, pdf.js alone between")
    options = parser.parse_args()
    apps = [(name, str(Path(binary).resolve())) for name, binary in (a.split("=", 1) for a in options.app)]
    apps = apps or [("this build", str(BUILD / "oskel"))]
    for need in [Path(b) for _, b in apps] + [BUILD / "bench" / "bare_webview", RENDERER_OUT / "index.html"]:
        if not need.exists():
            sys.exit(f"{need} is missing: run scripts/build.sh")
    if options.mode == "memory":
        memory_figures(apps, options.pairs)
    else:
        first_pages()


if __name__ == "__main__":
    main()

"""The reader's first page painted in the application window (WebKitGTK under Xvfb), for the
10 MiB manual and the 100 MB scanned PDF of the reader bench, beside pdf.js alone given the same
file by ranges from a plain local HTTP server in a bare WebKitGTK window of the app's own origin
(build/bench/bare_webview): the same engine, the same machine, the same run.

The paper is made in the engine's library and its PDF copied into the store as the import does;
the reader then opens it as any view opens it, and reads its ranges through the window's own
command bridge. Times are the page's own clock, from the open (or, for pdf.js alone, from its
first read) to the first frame after page 1 is drawn. The two sides take turns, document by
document; a first round is untimed, then the median of 3. Printed beside them: the range reads
and bytes before the first page, the mean read, and when the last of those bytes arrived."""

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
    """A plain local HTTP server of byte ranges (keep-alive, CORS), in a thread of its own."""

    def __init__(self, files):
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

# The reader in the window: the range reads through the bridge counted, the reader opened as
# any view opens it, timed to the first frame after page 1's canvas gets its drawing; then, once every page box
# is laid out (the other pages are read after the first one is drawn), its tab closed.
APP_JS = """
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


def bare_first_page(x, args):
    """pdf.js alone in a bare WebKitGTK window of the app's origin serving the built page."""
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write(BARE_JS % json.dumps(args))
        script = f.name
    home = tempfile.mkdtemp(prefix="oskel-bare-")
    env = dict(os.environ, DISPLAY=x.display, NO_AT_BRIDGE="1", HOME=home, XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache")
    try:
        p = subprocess.run([str(BUILD / "bench" / "bare_webview"), "--script", script, "--root", str(RENDERER_OUT)],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=600)
    finally:
        os.unlink(script)
        subprocess.run(["rm", "-rf", home])
    for line in p.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    raise RuntimeError("bare page: " + p.stdout.strip()[-500:])


def pdfjs_assets():
    """The app's own pdf.js module and worker, as built into the front end."""
    module = sorted((RENDERER_OUT / "assets").glob("pdf-*.js"))
    worker = sorted((RENDERER_OUT / "assets").glob("pdf.worker.min-*.js"))
    if len(module) != 1 or len(worker) != 1:
        raise RuntimeError(f"expected one pdf.js module and one worker in {RENDERER_OUT / 'assets'}: {module} {worker}")
    return "/assets/" + module[0].name, "/assets/" + worker[0].name


def main():
    for need in (BUILD / "oskel", BUILD / "bench" / "bare_webview", RENDERER_OUT / "index.html"):
        if not need.exists():
            sys.exit(f"{need} is missing: run scripts/build.sh")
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


if __name__ == "__main__":
    main()

"""What the reader's window benches share: the documents, a plain range server, the bare
WebKitGTK window that runs pdf.js alone, and the application started with its engine ready."""

import json
import os
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e" / "native"))
from app import App, BUILD, ROOT  # noqa: E402

RENDERER_OUT = ROOT / "out" / "renderer"
MiB = 1 << 20
CHUNK = 1 << 18  # the reader's range chunk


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


def pdfjs_assets():
    """The app's own pdf.js module and worker, as built into the front end."""
    module = sorted((RENDERER_OUT / "assets").glob("pdf-*.js"))
    worker = sorted((RENDERER_OUT / "assets").glob("pdf.worker.min-*.js"))
    if len(module) != 1 or len(worker) != 1:
        raise RuntimeError(f"expected one pdf.js module and one worker in {RENDERER_OUT / 'assets'}: {module} {worker}")
    return "/assets/" + module[0].name, "/assets/" + worker[0].name

# pdf.js alone, the application's own build of it and of its worker, opening a file by the
# reader's range options from the bench's range server. Follows a line that sets `module` and
# `workerUrl`; `openByRanges(url, chunk, read)` takes another `read` to watch the reads.
PDFJS_BY_RANGES_JS = """
// pdf.js reads a page's text by async iteration of a stream, which this WebKit lacks: added as the
// application's own front end adds it.
ReadableStream.prototype[Symbol.asyncIterator] ??= function () {
  const reader = this.getReader();
  return { next: () => reader.read(), return: async () => (reader.releaseLock(), { done: true }),
    [Symbol.asyncIterator]() { return this; } };
};
const pdfjs = await import(module);
const worker = pdfjs.PDFWorker.create({ port: new Worker(workerUrl, { type: 'module' }) });
const readRange = async (url, offset, length) => {
  const reply = await fetch(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } });
  if (reply.status !== 206) throw new Error(`range read answered ${reply.status}`);
  const bytes = new Uint8Array(await reply.arrayBuffer());
  return { bytes, total: Number(/\\/(\\d+)$/.exec(reply.headers.get('Content-Range'))[1]) };
};
const openByRanges = async (url, chunk, read = readRange) => {
  const first = await read(url, 0, chunk);
  const transport = new pdfjs.PDFDataRangeTransport(first.total, first.bytes);
  transport.requestDataRange = (begin, end) => read(url, begin, end - begin).then((r) => transport.onDataRange(begin, r.bytes));
  return pdfjs.getDocument({ rangeChunkSize: chunk, range: transport, disableStream: true, disableAutoFetch: true,
    worker, cMapUrl: location.origin + '/pdfjs/cmaps/', cMapPacked: true,
    standardFontDataUrl: location.origin + '/pdfjs/standard_fonts/', isEvalSupported: false });
};
"""


def start_app(x, pdfs, binary=None):
    """The application in a fresh process, its engine ready; the dialog picks `pdfs` (paths, one a
    line). The caller cleans it up."""
    app = App(x.display, env={"OSKEL_E2E_PICK_PDFS": pdfs}, **({"binary": binary} if binary else {}))
    try:
        app.start()
        app.control.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';",
                             timeout=120)
    except BaseException:
        app.cleanup()
        raise
    return app

"""Shell figures, each beside its reference measured in the same run:
command round trip vs a bare echo on the same scheme, raw-byte reply vs a
bare response on the same scheme, an engine request from the page vs the
same request from a bare WebKitGTK page (same origin, same server), 300
concurrent engine reads through the shell vs the same 300 made directly to
the same engine, and start-up vs a bare WebKitGTK window.

The bench starts the stand-in engine itself and the app attaches to it
(OSKEL_ENGINE_URL), so both sides of every engine figure talk to one server
with tokens the bench knows. The machine is shared: the load average is
printed, and figures alternate with their anchors in rounds."""

import asyncio
import http.client
import json
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "native"))
from app import App, BUILD, ROOT, Xvfb  # noqa: E402

RENDERER_OUT = ROOT / "out" / "renderer"

# The page's clock is coarse (1 ms), so each sample is the mean of a batch
# (samples are thus multiples of 50 microseconds: see PRECISE_JS).
LATENCY_JS = """
const samples = %d, batch = 20, small = {paper: 'p1', page: 3};
const cmd = [], inline = [], bare = [];
for (let i = 0; i < samples; i++) {
  let t = performance.now();
  for (let j = 0; j < batch; j++) await window.__OSKEL_IPC__.invoke('__test_echo', small);
  cmd.push((performance.now() - t) / batch);
  t = performance.now();
  for (let j = 0; j < batch; j++) await window.__OSKEL_IPC__.invoke('__test_echo_sync', small);
  inline.push((performance.now() - t) / batch);
  t = performance.now();
  for (let j = 0; j < batch; j++) {
    const r = await fetch('/__test/echo', {method: 'POST', body: JSON.stringify(small)});
    JSON.parse(await r.text());
  }
  bare.push((performance.now() - t) / batch);
}
return {cmd, inline, bare};
"""

THROUGHPUT_JS = """
const size = %d, runs = 3;
let cmd = Infinity, bare = Infinity;
for (let i = 0; i < runs; i++) {
  let t = performance.now();
  const a = await window.__OSKEL_IPC__.invoke('__test_bytes', {size});
  if (a.byteLength !== size) throw new Error('short reply ' + a.byteLength);
  cmd = Math.min(cmd, performance.now() - t);
  t = performance.now();
  const b = await (await fetch('/__test/blob/' + size)).arrayBuffer();
  if (b.byteLength !== size) throw new Error('short bare reply');
  bare = Math.min(bare, performance.now() - t);
}
return {cmd, bare};
"""


# The page's own request to the engine (CORS and all), as the front end makes
# it; the same text runs in the app's page and in the bare page.
ENGINE_JS = """
const conn = %s;
const samples = %d, warm = 3, batch = 20, out = [];
const headers = {Authorization: 'Bearer ' + conn.token};
// The first batches (connection, CORS preflight, compiled code) are not kept.
for (let i = 0; i < warm + samples; i++) {
  const t = performance.now();
  for (let j = 0; j < batch; j++) {
    const r = await fetch(conn.baseUrl + '/v1/capabilities', {headers});
    if (!r.ok) throw new Error('engine answered ' + r.status);
    await r.json();
  }
  if (i >= warm) out.push((performance.now() - t) / batch);
}
return out;
"""

# The engine connection as the page sees it (the app attaches to our engine).
CONNECTION_JS = """
let conn = null;
for (let i = 0; i < 600 && !conn; i++) {
  conn = await window.__OSKEL_IPC__.invoke('engine_connection', {});
  if (!conn) await new Promise(r => setTimeout(r, 100));
}
if (!conn) throw new Error('no engine');
return conn;
"""

# `count` reads at once through the shell; each one's time from its own call.
CONCURRENT_JS = """
const count = %d, args = %s;
const one = async () => {
  const t = performance.now();
  try {
    const text = await window.__OSKEL_IPC__.invoke('project_read', args);
    if (typeof text !== 'string' || text.length !== %d) return {ms: performance.now() - t, ok: false};
    return {ms: performance.now() - t, ok: true};
  } catch (e) {
    return {ms: performance.now() - t, ok: false};
  }
};
const all = await Promise.all(Array.from({length: count}, one));
return {ms: all.map(r => r.ms), failures: all.filter(r => !r.ok).length};
"""

# The same three round trips timed precisely: the page's clock ticks in whole
# milliseconds here, so each block times many back-to-back calls of one kind
# together, the kinds take turns block by block (the order rotating), and
# the figure is each kind's total time over its total calls.
PRECISE_JS = """
const blocks = %d, calls = %d, small = {paper: 'p1', page: 3};
const kinds = {
  cmd: () => window.__OSKEL_IPC__.invoke('__test_echo', small),
  inline: () => window.__OSKEL_IPC__.invoke('__test_echo_sync', small),
  bare: async () => JSON.parse(await (await fetch('/__test/echo', {method: 'POST', body: JSON.stringify(small)})).text()),
};
const names = Object.keys(kinds), total = {cmd: 0, inline: 0, bare: 0}, means = {cmd: [], inline: [], bare: []};
for (let b = 0; b < blocks; b++) {
  for (let k = 0; k < names.length; k++) {
    const name = names[(b + k) %% names.length], call = kinds[name];
    const t = performance.now();
    for (let j = 0; j < calls; j++) await call();
    const ms = performance.now() - t;
    total[name] += ms;
    means[name].push(ms / calls);
  }
}
return {total, means, calls: blocks * calls};
"""

CONCURRENT = 300
READ_BYTES = 1024


class Engine:
    """The stand-in engine, started here so the bench knows its tokens."""

    def __init__(self, data_dir):
        self.token = secrets.token_hex(16)
        self.fs_token = secrets.token_hex(16)
        env = dict(os.environ, OSKEL_ENGINE_HOST="127.0.0.1", OSKEL_ENGINE_PORT="0",
                   OSKEL_ENGINE_TOKEN=self.token, OSKEL_FS_TOKEN=self.fs_token,
                   OSKEL_ENGINE_DATA_DIR=str(data_dir))
        self.proc = subprocess.Popen([str(ROOT / "engine" / "oskel-engine")], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        deadline = time.time() + 60
        self.port = None
        while self.port is None and time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the engine ended before its handshake")
            if line.startswith("KIVO_ENGINE_HANDSHAKE "):
                self.port = json.loads(line.split(" ", 1)[1])["port"]
        if self.port is None:
            raise RuntimeError("no engine handshake")
        # Its log lines must not fill the pipe.
        import threading
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()
        self.base_url = f"http://127.0.0.1:{self.port}"

    def post(self, path, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("POST", path, body=json.dumps(body), headers=self.fs_headers())
        r = conn.getresponse()
        data = r.read()
        conn.close()
        if r.status != 200:
            raise RuntimeError(f"{path}: {r.status} {data[:200]!r}")
        return json.loads(data)

    def fs_headers(self):
        return {"Authorization": "Bearer " + self.token, "X-KIVO-Fs-Token": self.fs_token,
                "Content-Type": "application/json"}

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


async def direct_reads(engine, body, count, pool):
    """`count` reads at once, each on a kept connection of its own, written as
    the shell's client writes them; each one's time from its own start."""
    payload = json.dumps(body, sort_keys=True, separators=(",", ":")).encode()
    head = (f"POST /v1/fs/read HTTP/1.1\r\nHost: 127.0.0.1:{engine.port}\r\n"
            f"Authorization: Bearer {engine.token}\r\nX-KIVO-Fs-Token: {engine.fs_token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(payload)}\r\n\r\n").encode()

    async def one(i):
        t = time.perf_counter()
        try:
            if pool[i] is None:
                pool[i] = await asyncio.open_connection("127.0.0.1", engine.port)
            reader, writer = pool[i]
            writer.write(head + payload)
            await writer.drain()
            status = int((await reader.readline()).split()[1])
            length = 0
            while True:
                line = await reader.readline()
                if line in (b"\r\n", b""):
                    break
                name, _, value = line.decode().partition(":")
                if name.lower() == "content-length":
                    length = int(value)
            data = await reader.readexactly(length)
            ok = status == 200 and len(json.loads(data)["content"]) == READ_BYTES
        except (OSError, ValueError, KeyError, asyncio.IncompleteReadError):
            pool[i] = None
            ok = False
        return (time.perf_counter() - t) * 1000, ok

    results = await asyncio.gather(*(one(i) for i in range(count)))
    return [ms for ms, _ in results], sum(1 for _, ok in results if not ok)


def bare_page(display, body):
    """`body` run as an async function in a bare WebKitGTK page of the app's origin, in a fresh
    profile of its own; its value."""
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write(body)
        script = f.name
    home = tempfile.mkdtemp(prefix="oskel-bare-")
    try:
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", HOME=home, XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache")
        p = subprocess.run([str(BUILD / "bench" / "bare_webview"), "--script", script], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=600)
        for line in p.stdout.splitlines():
            if line.startswith("RESULT "):
                return json.loads(line[len("RESULT "):])
        raise RuntimeError("bare page: " + p.stdout.strip()[-300:])
    finally:
        os.unlink(script)
        shutil.rmtree(home, ignore_errors=True)


def bare_page_engine_ms(x, conn, samples):
    """The same page script in a bare WebKitGTK page of the same origin."""
    return bare_page(x.display, ENGINE_JS % (json.dumps(conn), samples))


def direct_engine_ms(base_url, token, samples, batch=20):
    """The same request made directly, on one kept connection as the page's."""
    host, port = base_url.split("//", 1)[1].split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=30)
    headers = {"Authorization": "Bearer " + token, "Origin": "oskel://localhost"}
    out = []
    for _ in range(samples):
        t = time.perf_counter()
        for _ in range(batch):
            conn.request("GET", "/v1/capabilities", headers=headers)
            r = conn.getresponse()
            r.read()
        out.append((time.perf_counter() - t) * 1000 / batch)
    conn.close()
    return out


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def startup_run(argv, env):
    t0 = time.monotonic_ns()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    marks = {}
    deadline = time.time() + 30
    while len(marks) < 2 and time.time() < deadline:
        line = p.stderr.readline()
        if not line:
            break
        if line.startswith("MARK "):
            _, name, ns = line.split()
            marks[name] = (int(ns) - t0) / 1e6
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
    return marks


def loadavg():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    print(f"machine: {os.cpu_count()} cores, {loadavg()}")
    work = Path(tempfile.mkdtemp(prefix="oskel-shell-bench-"))
    engine = Engine(work / "engine")
    root = work / "Paper"
    root.mkdir()
    (root / "main.tex").write_bytes(b"x" * READ_BYTES)
    engine.post("/v1/fs/authorize", {"root": str(root.resolve())})
    with Xvfb() as x:
        app = App(x.display, env={"OSKEL_ENGINE_URL": engine.base_url, "OSKEL_ENGINE_TOKEN": engine.token,
                                  "OSKEL_FS_TOKEN": engine.fs_token})
        # The manuscript is one the user opened before.
        app.data_dir.mkdir(parents=True, exist_ok=True)
        (app.data_dir / "project-roots.json").write_text(json.dumps([str(root.resolve())]))
        try:
            app.start()
            app.control.eval(LATENCY_JS % 5)  # warm up
            lat = app.control.eval(LATENCY_JS % 200, timeout=600)
            for p in (50, 99):
                c, i, b = pct(lat["cmd"], p), pct(lat["inline"], p), pct(lat["bare"], p)
                print(f"bridge round trip p{p}: task command {c:.3f} ms (ratio {c / b:.2f}), inline command {i:.3f} ms "
                      f"(ratio {i / b:.2f}), bare echo {b:.3f} ms (goal <= 1.1)")
            app.control.eval(PRECISE_JS % (2, 50), timeout=600)  # warm up
            pr = app.control.eval(PRECISE_JS % (30, 200), timeout=600)
            per = {k: pr["total"][k] / pr["calls"] for k in ("cmd", "inline", "bare")}
            med = {k: statistics.median(pr["means"][k]) for k in ("cmd", "inline", "bare")}
            print(f"bridge round trip, mean of {pr['calls']} back-to-back calls each, in blocks of 200 taking turns: "
                  f"task command {per['cmd'] * 1000:.1f} us (ratio {per['cmd'] / per['bare']:.3f}), inline command "
                  f"{per['inline'] * 1000:.1f} us (ratio {per['inline'] / per['bare']:.3f}), bare echo "
                  f"{per['bare'] * 1000:.1f} us (goal <= 1.1); median block: {med['cmd'] * 1000:.1f} / "
                  f"{med['inline'] * 1000:.1f} / {med['bare'] * 1000:.1f} us")
            if "--bridge-only" in sys.argv:
                return
            size = 100_000_000
            tp = app.control.eval(THROUGHPUT_JS % size, timeout=600)
            mib = size / (1 << 20)
            c, b = mib / (tp["cmd"] / 1000), mib / (tp["bare"] / 1000)
            print(f"raw-byte reply 100 MB: command {c:.1f} MiB/s, bare response {b:.1f} MiB/s, ratio {c / b:.2f} (goal >= 0.8)")

            conn = app.control.eval(CONNECTION_JS, timeout=120)
            if conn["baseUrl"] != engine.base_url:
                raise RuntimeError(f"the app uses {conn['baseUrl']}, not the bench's engine")
            conn = {"baseUrl": conn["baseUrl"], "token": conn["token"]}
            page, bare, direct = [], [], []
            for _ in range(2):
                page += app.control.eval(ENGINE_JS % (json.dumps(conn), 50), timeout=600)
                bare += bare_page_engine_ms(x, conn, 50)
                direct += direct_engine_ms(conn["baseUrl"], conn["token"], 50)
            for p in (50, 99):
                pg, b, d = pct(page, p), pct(bare, p), pct(direct, p)
                print(f"engine request p{p}: from the app's page {pg:.3f} ms, from a bare WebKitGTK page {b:.3f} ms, "
                      f"ratio {pg / b:.2f} (goal <= 1.2); the same request from Python's HTTP client {d:.3f} ms")

            args = {"root": str(root.resolve()), "relPath": "main.tex"}
            body = {"rel_path": "main.tex", "root": str(root.resolve())}
            pool = [None] * CONCURRENT
            loop = asyncio.new_event_loop()
            try:
                app.control.eval(CONCURRENT_JS % (CONCURRENT, json.dumps(args), READ_BYTES), timeout=300)  # warm up
                loop.run_until_complete(direct_reads(engine, body, CONCURRENT, pool))
                shell_ms, direct_ms, shell_failed, direct_failed = [], [], 0, 0
                rounds = 4
                for _ in range(rounds):
                    r = app.control.eval(CONCURRENT_JS % (CONCURRENT, json.dumps(args), READ_BYTES), timeout=300)
                    shell_ms += r["ms"]
                    shell_failed += r["failures"]
                    ms, failed = loop.run_until_complete(direct_reads(engine, body, CONCURRENT, pool))
                    direct_ms += ms
                    direct_failed += failed
            finally:
                for conn_pair in pool:
                    if conn_pair:
                        conn_pair[1].close()
                loop.close()
            total = rounds * CONCURRENT
            for p in (50, 99):
                s_, d_ = pct(shell_ms, p), pct(direct_ms, p)
                print(f"{CONCURRENT} concurrent 1 KB reads p{p}: through the shell {s_:.1f} ms, made directly to the "
                      f"engine {d_:.1f} ms, ratio {s_ / d_:.2f}")
            print(f"{CONCURRENT} concurrent 1 KB reads failures: through the shell {shell_failed} of {total}, "
                  f"made directly {direct_failed} of {total} ({rounds} rounds, alternating)")
        finally:
            app.cleanup()
            engine.stop()
            shutil.rmtree(work, ignore_errors=True)

        runs = 5
        app_marks, bare_marks = [], []
        for _ in range(runs):
            sandbox = App(x.display, env={"OSKEL_BENCH_MARKERS": "1"})
            try:
                app_marks.append(startup_run([str(BUILD / "oskel")], sandbox.env))
            finally:
                sandbox.cleanup()
            env = dict(sandbox.env)
            bare_marks.append(startup_run([str(BUILD / "bench" / "bare_webview"), str(RENDERER_OUT)], env))
        for mark in ("window-shown", "page-loaded"):
            a = statistics.median(m[mark] for m in app_marks if mark in m)
            b = statistics.median(m[mark] for m in bare_marks if mark in m)
            print(f"start -> {mark}: app {a:.0f} ms, bare WebKitGTK with the same page {b:.0f} ms, ratio {a / b:.2f} (goal <= 1.1), median of {runs}")
    print(loadavg())


if __name__ == "__main__":
    main()

"""Shell figures, each beside its reference measured in the same run:
command round trip vs a bare echo on the same scheme, raw-byte reply vs a
bare response on the same scheme, an engine request from the page vs the
same HTTP request made directly to the same engine, and start-up vs a bare
WebKitGTK window."""

import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "native"))
from app import App, BUILD, ROOT, Xvfb  # noqa: E402

RENDERER_OUT = ROOT / "out" / "renderer"

# The page's clock is coarse (1 ms), so each sample is the mean of a batch.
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


# The page's own request to the engine (CORS and all), as the front end makes it.
ENGINE_JS = """
let conn = null;
for (let i = 0; i < 600 && !conn; i++) {
  conn = await window.__OSKEL_IPC__.invoke('engine_connection', {});
  if (!conn) await new Promise(r => setTimeout(r, 100));
}
if (!conn) throw new Error('no engine');
const samples = %d, batch = 20, out = [];
const headers = {Authorization: 'Bearer ' + conn.token};
for (let i = 0; i < samples; i++) {
  const t = performance.now();
  for (let j = 0; j < batch; j++) await (await fetch(conn.baseUrl + '/v1/capabilities', {headers})).json();
  out.push((performance.now() - t) / batch);
}
return {baseUrl: conn.baseUrl, token: conn.token, page: out};
"""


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


def main():
    print(f"machine: {os.cpu_count()} cores")
    with Xvfb() as x:
        app = App(x.display)
        try:
            app.start()
            app.control.eval(LATENCY_JS % 5)  # warm up
            lat = app.control.eval(LATENCY_JS % 200, timeout=600)
            for p in (50, 99):
                c, i, b = pct(lat["cmd"], p), pct(lat["inline"], p), pct(lat["bare"], p)
                print(f"bridge round trip p{p}: task command {c:.3f} ms (ratio {c / b:.2f}), inline command {i:.3f} ms "
                      f"(ratio {i / b:.2f}), bare echo {b:.3f} ms (goal <= 1.1)")
            size = 100_000_000
            tp = app.control.eval(THROUGHPUT_JS % size, timeout=600)
            mib = size / (1 << 20)
            c, b = mib / (tp["cmd"] / 1000), mib / (tp["bare"] / 1000)
            print(f"raw-byte reply 100 MB: command {c:.1f} MiB/s, bare response {b:.1f} MiB/s, ratio {c / b:.2f} (goal >= 0.8)")
            app.control.eval(ENGINE_JS % 5, timeout=120)  # warm up (and the preflight cached)
            eng = app.control.eval(ENGINE_JS % 100, timeout=600)
            direct = direct_engine_ms(eng["baseUrl"], eng["token"], 100)
            for p in (50, 99):
                pg, d = pct(eng["page"], p), pct(direct, p)
                print(f"engine request p{p}: from the page {pg:.3f} ms, the same request made directly {d:.3f} ms, "
                      f"ratio {pg / d:.2f} (goal <= 1.2)")
        finally:
            app.cleanup()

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


if __name__ == "__main__":
    main()

"""Shell figures, each beside its reference measured in the same run:
command round trip vs a bare echo on the same scheme, raw-byte reply vs a
bare response on the same scheme, and start-up vs a bare WebKitGTK window."""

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
                      f"(ratio {i / b:.2f}), bare echo {b:.3f} ms (goal <= 1.2)")
            size = 100_000_000
            tp = app.control.eval(THROUGHPUT_JS % size, timeout=600)
            mib = size / (1 << 20)
            c, b = mib / (tp["cmd"] / 1000), mib / (tp["bare"] / 1000)
            print(f"raw-byte reply 100 MB: command {c:.1f} MiB/s, bare response {b:.1f} MiB/s, ratio {c / b:.2f} (goal >= 0.8)")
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

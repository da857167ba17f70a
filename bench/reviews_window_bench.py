"""The Reviews section loading 500 reviews in the application window (WebKitGTK under Xvfb): from
Ctrl+4 to every review's papers read, beside the same requests made from Node and from a bare
WebKitGTK page of the app's own origin (build/bench/bare_webview, CORS checked as WebKit ships
it), in the same run against the same stand-in engine.

The app attaches to the bench's engine (OSKEL_ENGINE_URL). Each round starts a fresh window, so
nothing a previous load left in the browser's caches helps; the sides take turns, round by round.
The page's figures come from its resource timing (request start to the last byte of the reply),
counted from the list's request to the last review's papers; the key press itself is also
reported. Node and the bare page make the same requests six at a time with the same bearer header.
`--app NAME=BINARY` (again for each build) puts builds side by side; `--rounds N` the rounds."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "native"))
from app import App, BUILD, Xvfb  # noqa: E402
from shell_bench import Engine, bare_page  # noqa: E402

REVIEWS = 500
PAPERS = r"/v1/reviews/[^/]+/papers$"

# In the app's page, after start: keep every request's timing and note the key that opens Reviews.
ARM_JS = """
performance.setResourceTimingBufferSize(100000);
performance.clearResourceTimings();
window.__reviewsKey = null;
document.addEventListener('keydown', (e) => { window.__reviewsKey ??= e.timeStamp; }, true);
return true;
"""

READ_JS = """
const key = window.__reviewsKey;
if (key === null) return null;
const all = performance.getEntriesByType('resource').filter((e) => e.startTime >= key);
const pattern = new RegExp(%s);
const papers = all.filter((e) => pattern.test(new URL(e.name).pathname) && e.responseEnd > 0);
const list = all.find((e) => /\\/v1\\/reviews$/.test(new URL(e.name).pathname));
if (!list || papers.length < %d) return null;
const last = Math.max(...papers.map((e) => e.responseEnd));
return {fromList: last - list.startTime, fromKey: last - key, listAsked: list.startTime - key};
""" % (json.dumps(PAPERS), REVIEWS)

# The same requests six at a time, in a page or in Node.
REQUESTS_JS = """
const get = async (path) => {
  const reply = await fetch(base + path, {headers: {Authorization: 'Bearer ' + token}});
  if (!reply.ok) throw new Error(path + ': ' + reply.status);
  return reply.json();
};
const t0 = performance.now();
const list = (await get('/v1/reviews')).reviews;
if (list.length !== %d) throw new Error('the engine listed ' + list.length + ' reviews');
let next = 0;
await Promise.all(Array.from({length: 6}, async () => {
  while (next < list.length) await get('/v1/reviews/' + list[next++].review_id + '/papers');
}));
const ms = performance.now() - t0;
""" % REVIEWS


def from_node(engine):
    script = (f"const base = {json.dumps(engine.base_url)}, token = {json.dumps(engine.token)};\n"
              f"(async () => {{\n{REQUESTS_JS}\nconsole.log(JSON.stringify(ms));\n}})()"
              ".catch((e) => { console.error(e); process.exit(1); });")
    out = subprocess.run(["node", "-e", script], check=True, stdout=subprocess.PIPE, text=True, timeout=300)
    return float(out.stdout.strip())


def from_bare_page(display, engine):
    return bare_page(display, f"const base = {json.dumps(engine.base_url)}, token = {json.dumps(engine.token)};\n"
                              f"{REQUESTS_JS}\nreturn ms;")


def from_app(display, engine, binary):
    app = App(display, env={"OSKEL_ENGINE_URL": engine.base_url, "OSKEL_ENGINE_TOKEN": engine.token,
                            "OSKEL_FS_TOKEN": engine.fs_token}, binary=binary)
    try:
        app.start()
        # The shell fetches the workspace's code shortly after start; a user opening Reviews
        # later does not meet it.
        app.control.wait_for("return !!document.querySelector('head link[href*=\"/assets/workspace-\"]')", timeout=60)
        time.sleep(1.5)
        app.control.eval(ARM_JS)

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], env=app.env, check=True, stdout=subprocess.PIPE,
                                  text=True).stdout

        wid = xdotool("search", "--onlyvisible", "--pid", str(app.proc.pid)).split()[0]
        xdotool("windowfocus", "--sync", wid)
        xdotool("key", "ctrl+4")
        deadline = time.time() + 120
        while time.time() < deadline:
            read = app.control.eval(READ_JS)
            if read:
                return read
            time.sleep(0.05)
        raise RuntimeError("the app did not read every review's papers in 120 s")
    finally:
        app.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", action="append", default=[], metavar="NAME=BINARY")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    apps = [(name, str(Path(binary).resolve())) for name, binary in (a.split("=", 1) for a in options.app)]
    apps = apps or [("this build", str(BUILD / "oskel"))]
    for need in [Path(b) for _, b in apps] + [BUILD / "bench" / "bare_webview"]:
        if not need.exists():
            sys.exit(f"{need} is missing: run scripts/build.sh")
    if not shutil.which("xdotool"):
        sys.exit("xdotool is missing: scripts/install-deps.sh installs it")
    print(f"machine: {os.cpu_count()} cores, load average %.2f %.2f %.2f" % os.getloadavg())
    work = Path(tempfile.mkdtemp(prefix="oskel-reviews-bench-"))
    engine = Engine(work / "engine")
    try:
        for i in range(REVIEWS):
            engine.post("/v1/reviews", {"title": f"Review {i}", "due_date": None})
        results = {name: [] for name, _ in apps}
        keys = {name: [] for name, _ in apps}
        node, bare = [], []
        with Xvfb() as x:
            from_node(engine)  # warm up the engine's own paths
            for r in range(options.rounds + 1):
                order = apps[r % len(apps):] + apps[:r % len(apps)]
                for name, binary in order:
                    read = from_app(x.display, engine, binary)
                    if r:
                        results[name].append(read["fromList"])
                        keys[name].append(read["fromKey"])
                n, b = from_node(engine), from_bare_page(x.display, engine)
                if r:
                    node.append(n)
                    bare.append(b)
        node_ms, bare_ms = statistics.median(node), statistics.median(bare)
        print(f"reviews load in the window, {REVIEWS} reviews, median of {options.rounds} rounds after one untimed:")
        print(f"  the same requests from Node {node_ms:.0f} ms {sorted(round(v) for v in node)}; from a bare "
              f"WebKitGTK page of the app's origin {bare_ms:.0f} ms {sorted(round(v) for v in bare)}")
        for name, _ in apps:
            app_ms = statistics.median(results[name])
            print(f"  {name}: every review's papers read {app_ms:.0f} ms from the list's request "
                  f"{sorted(round(v) for v in results[name])}, {statistics.median(keys[name]):.0f} ms from the key; "
                  f"ratio to Node {app_ms / node_ms:.2f} (goal <= 1.5), to the bare page {app_ms / bare_ms:.2f}")
        print("load average %.2f %.2f %.2f" % os.getloadavg())
    finally:
        engine.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

"""PDF store reads through the real window under Xvfb.

1. A 200 MB PDF is stored with `library_store_pdf` and read back with
   `library_read_pdf`; the page hashes what it received and the hash must
   equal the file's (exit status 1 otherwise). Time and peak memory printed.
2. `library_read_pdf` of a 100 MB PDF beside a bare 100 MB response on the
   same scheme (and the `__test_bytes` raw reply), alternating, same run.
   Goal: at least 0.8x the bare throughput; the application's peak memory
   grows by no more than about one copy of the file.
"""

import hashlib
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "native"))
from app import App, Xvfb  # noqa: E402

MiB = 1024 * 1024

READ_JS = """
const t = performance.now();
const buf = await window.__OSKEL_IPC__.invoke('library_read_pdf', {path: %s});
const ms = performance.now() - t;
const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
return {ms, length: buf.byteLength, sha: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
"""

COMPARE_JS = """
const path = %s, size = %d, runs = %d;
const lib = [], bare = [], bytes = [];
const timed = async (fn) => { const t = performance.now(); const n = await fn(); return [performance.now() - t, n]; };
for (let i = 0; i < runs; i++) {
  let [ms, n] = await timed(async () => (await window.__OSKEL_IPC__.invoke('library_read_pdf', {path})).byteLength);
  if (n !== size) throw new Error('short library reply ' + n);
  lib.push(ms);
  [ms, n] = await timed(async () => (await (await fetch('/__test/blob/' + size)).arrayBuffer()).byteLength);
  if (n !== size) throw new Error('short bare reply ' + n);
  bare.push(ms);
  [ms, n] = await timed(async () => (await window.__OSKEL_IPC__.invoke('__test_bytes', {size})).byteLength);
  if (n !== size) throw new Error('short raw reply ' + n);
  bytes.push(ms);
}
return {lib, bare, bytes};
"""


def write_pdf(path, size):
    """A file of `size` bytes that starts and ends like a PDF; random body."""
    head, tail = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", b"\n%%EOF\n"
    h = hashlib.sha256()
    with open(path, "wb") as f:
        for chunk in (head, None, tail):
            if chunk is None:
                left = size - len(head) - len(tail)
                while left:
                    block = os.urandom(min(left, 8 * MiB))
                    f.write(block)
                    h.update(block)
                    left -= len(block)
            else:
                f.write(chunk)
                h.update(chunk)
    return h.hexdigest()


class Memory:
    """Peak resident memory per process of the application's session."""

    def __init__(self, app):
        self.app = app

    def processes(self):
        out = {"app": self.app.proc.pid}
        for pid, _ in self.app.descendants():
            try:
                comm = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            if comm.startswith("WebKitWebProces"):
                out["web"] = pid
            elif comm.startswith("WebKitNetworkPr"):
                out["network"] = pid
        return out

    @staticmethod
    def field(pid, name):
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
        return 0

    def reset(self):
        """Resets each peak to the current size; returns the current sizes."""
        now = {}
        for name, pid in self.processes().items():
            Path(f"/proc/{pid}/clear_refs").write_text("5")
            now[name] = self.field(pid, "VmRSS")
        return now

    def growth(self, before):
        return {name: self.field(pid, "VmHWM") - before.get(name, 0) for name, pid in self.processes().items()}


def store(app, source, paper):
    # The page may store only files the user picked; the app's pick stand-in names `source`.
    picked = app.invoke("library_pick_pdfs", {})
    if picked.get("value") != [str(source)]:
        raise SystemExit(f"pick failed: {picked}")
    r = app.invoke("library_store_pdf", {"paperId": paper, "sourcePath": str(source)})
    if not r.get("ok"):
        raise SystemExit(f"store failed: {r}")
    return r["value"]["path"]


def fmt_mem(growth):
    return ", ".join(f"{k} +{v / MiB:.0f} MiB" for k, v in sorted(growth.items()))


def main():
    print(f"cores: {os.cpu_count()}")
    tmp = Path(tempfile.mkdtemp(prefix="oskel-library-bench-"))
    failed = False
    with Xvfb() as x:
        # 1. 200 MB, byte-identical, checked in the page.
        app = App(x.display, name="library-check", env={"OSKEL_E2E_PICK_PDFS": str(tmp / "big-200.pdf")})
        try:
            app.start()
            src = tmp / "big-200.pdf"
            sha = write_pdf(src, 200 * MiB)
            t = time.monotonic()
            path = store(app, src, "bench-200")
            store_s = time.monotonic() - t
            mem = Memory(app)
            before = mem.reset()
            got = app.control.eval(READ_JS % repr(path), timeout=300)
            same = got["sha"] == sha and got["length"] == 200 * MiB
            failed |= not same
            print(f"200 MB store: {store_s:.2f} s; read across the bridge: {got['ms'] / 1000:.2f} s "
                  f"({200 * 1000 / got['ms']:.1f} MiB/s); byte-identical in the page: {same}")
            print(f"200 MB read peak memory growth: {fmt_mem(mem.growth(before))}")
        finally:
            app.cleanup()
            (tmp / "big-200.pdf").unlink(missing_ok=True)

        # 2. 100 MB beside the bare response, same app, alternating.
        app = App(x.display, name="library-bench", env={"OSKEL_E2E_PICK_PDFS": str(tmp / "big-100.pdf")})
        try:
            app.start()
            size = 100 * MiB
            src = tmp / "big-100.pdf"
            write_pdf(src, size)
            path = store(app, src, "bench-100")
            mem = Memory(app)
            before = mem.reset()
            first = app.control.eval(READ_JS % repr(path), timeout=300)
            growth = mem.growth(before)
            before = mem.reset()
            app.control.eval("return (await (await fetch('/__test/blob/%d')).arrayBuffer()).byteLength;" % size,
                             timeout=300)
            bare_growth = mem.growth(before)
            runs = 5
            r = app.control.eval(COMPARE_JS % (repr(path), size, runs), timeout=600)
            rate = lambda ms: size / MiB / (ms / 1000)  # noqa: E731
            lib, bare, raw = (statistics.median(r[k]) for k in ("lib", "bare", "bytes"))
            print(f"100 MB library_read_pdf: median {rate(lib):.1f} MiB/s, best {rate(min(r['lib'])):.1f} MiB/s "
                  f"({runs} runs)")
            print(f"100 MB bare scheme response: median {rate(bare):.1f} MiB/s, best {rate(min(r['bare'])):.1f} MiB/s")
            print(f"100 MB __test_bytes reply: median {rate(raw):.1f} MiB/s")
            ratio = bare / lib
            print(f"ratio library_read_pdf / bare (median throughput): {ratio:.2f}x (goal >= 0.80x)")
            app_growth = growth.get("app", 0)
            print(f"100 MB first read peak memory growth: {fmt_mem(growth)}; "
                  f"app = {app_growth / size:.2f} copies of the file")
            print(f"100 MB bare response peak memory growth: {fmt_mem(bare_growth)}; "
                  f"app = {bare_growth.get('app', 0) / size:.2f} copies")
            print(f"library_read_pdf beyond the bare response in the app: "
                  f"{(app_growth - bare_growth.get('app', 0)) / MiB:+.0f} MiB (goal: no extra copy)")
            print(f"first read: {first['ms'] / 1000:.2f} s")
        finally:
            app.cleanup()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

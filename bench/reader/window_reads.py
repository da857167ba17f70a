"""Range reads of the scans in the application window: where a read's time goes. The same ranges
read through the window's command bridge (`library.readPdfRange`: the command, the store's
confinement and the file read, then the bytes through the application's scheme), as bare bytes of
the same size from the scheme's test endpoint (the scheme alone, no command), and over HTTP from a
plain local range server (the anchor). Each size in turns, the median of the rounds; then the same
sizes four at once, to see whether reads travel side by side or one after another."""

import json
import os
import statistics

from app import Xvfb
from window_support import MiB, STORE_JS, RangeServer, documents, loadavg, start_app

SIZES = [8 << 10, 256 << 10, 768 << 10, 4 << 20]

READS_JS = """
const { path, url, sizes, rounds } = %s;
const library = window.oskel.library;
const sides = {
  bridge: (offset, length) => library.readPdfRange(path, offset, length),
  scheme: async (offset, length) => (await fetch('oskel://localhost/__test/blob/' + length, { method: 'POST', body: '{}' })).arrayBuffer(),
  http: async (offset, length) => (await fetch(url, { headers: { Range: `bytes=${offset}-${offset + length - 1}` } })).arrayBuffer(),
};
const out = {};
const timed = async (key, run) => {
  const started = performance.now();
  await run();
  (out[key] ??= []).push(performance.now() - started);
};
for (let round = 0; round <= rounds; round++) {
  for (const size of sizes) {
    const names = Object.keys(sides);
    const turn = names.slice(round %% names.length).concat(names.slice(0, round %% names.length));
    for (const name of turn) {
      // Another place of the file each round: nothing is answered from a cache.
      const at = (round * 4 + 1) * 4 * 1048576;
      await timed(`${name} ${size}`, async () => {
        const bytes = await sides[name](at, size);
        if (bytes.byteLength !== size) throw new Error(`${name} read ${bytes.byteLength} of ${size} bytes`);
      });
      await timed(`${name} 4x${size}`, () => Promise.all([0, 1, 2, 3].map((i) => sides[name](at + i * size, size))));
    }
  }
  // The first round is untimed.
  if (round === 0) for (const key of Object.keys(out)) out[key] = [];
}
return out;
"""


def read_figures(apps, rounds=5):
    docs = documents()
    print(f"cores: {os.cpu_count()}; {loadavg()}; scans {os.path.getsize(docs['scans']) / MiB:.1f} MiB")
    server = RangeServer([docs["scans"]])
    results = {}
    with Xvfb() as x:
        for name, binary in apps:
            app = start_app(x, docs["scans"], binary)
            try:
                stored = app.control.eval(STORE_JS % json.dumps({"title": "Bench reads", "source": docs["scans"]}), timeout=300)
                results[name] = app.control.eval(READS_JS % json.dumps({"path": stored["path"], "url": server.urls[0],
                                                                        "sizes": SIZES, "rounds": rounds}), timeout=900)
            finally:
                app.cleanup()
    server.close()
    print(f"range reads in the application window (WebKitGTK), median ms of {rounds} after a round untimed; "
          f"bridge = the read command, scheme = the same bytes from the scheme alone, http = a local range server")
    for name, figures in results.items():
        print(f"  {name}")
        for size in SIZES:
            cells = []
            for together in ("", "4x"):
                for side in ("bridge", "scheme", "http"):
                    cells.append(f"{side} {statistics.median(figures[f'{side} {together}{size}']):6.1f}")
            label = f"{size >> 10} KiB"
            print(f"    {label:>8}: one at a time: {', '.join(cells[:3])};  four at once: {', '.join(cells[3:])}")
    print(loadavg())

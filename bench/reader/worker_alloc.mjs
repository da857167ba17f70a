// What the engine charges for the file-sized buffer pdf.js keeps for a document read by ranges:
// a worker allocates a zeroed 101 MiB Uint8Array (the scans' size), 200 ms or 3 s after it let go
// of a 10 MiB one (the manual's, as when a reader closes and the next opens), or with nothing let
// go before. Beside it, the anchor: writing one byte in every page of a fresh 101 MiB array, which
// is what zero-filling it costs on this machine. No pdf.js here: this is the engine alone.
// Usage: OSKEL_E2E_ENGINE=webkit node bench/reader/worker_alloc.mjs   (OSKEL_BENCH_ROUNDS, default 6)
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { ENGINE, launchBrowser } from '../../tests/e2e/web/harness.mjs';
import { median } from './support.mjs';

const ROUNDS = Number(process.env.OSKEL_BENCH_ROUNDS ?? 6);
const BIG = 106_164_554;
const SMALL = 10_520_279;

const WORKER = `
let kept = null;
self.onmessage = ({ data: { size, touch } }) => {
  if (size === 0) { kept = null; self.postMessage(0); return; }
  const t = performance.now();
  const a = new Uint8Array(size);
  const made = performance.now() - t;
  if (touch) for (let i = 0; i < size; i += 4096) a[i] = 1;
  kept = a;
  self.postMessage({ made, touched: performance.now() - t - made });
};`;

const PAGE = `<!doctype html><script type=module>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
window.situation = async ({ before, pause, big, touch }) => {
  const w = new Worker('/worker.mjs', { type: 'module' });
  const ask = (m) => new Promise((r) => { w.onmessage = (e) => r(e.data); w.postMessage(m); });
  if (before) { await ask({ size: before, touch: true }); await ask({ size: 0 }); }
  await sleep(pause);
  const got = await ask({ size: big, touch });
  w.terminate();
  await sleep(500);
  return got;
};
window.ready = true;
</script>`;

const server = createServer((req, res) => {
  const worker = req.url === '/worker.mjs';
  res.writeHead(200, { 'content-type': worker ? 'text/javascript' : 'text/html' });
  res.end(worker ? WORKER : PAGE);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.ready === true);
  const situations = {
    'a 10 MiB buffer let go 200 ms before': { before: SMALL, pause: 200, touch: false },
    'a 10 MiB buffer let go 3 s before': { before: SMALL, pause: 3000, touch: false },
    'nothing let go before': { before: 0, pause: 200, touch: false },
    'anchor: every page of a fresh one written': { before: 0, pause: 200, touch: true },
  };
  const times = Object.fromEntries(Object.keys(situations).map((k) => [k, []]));
  // The situations take turns, so that each meets the allocator in every state the others leave.
  for (let round = 0; round < ROUNDS; round++)
    for (const [name, s] of Object.entries(situations)) {
      const { made, touched } = await page.evaluate((s) => window.situation(s), { ...s, big: BIG });
      times[name].push(s.touch ? made + touched : made);
    }
  console.log(`engine: ${ENGINE}; load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`a worker allocating a zeroed ${(BIG / 2 ** 20).toFixed(0)} MiB Uint8Array, ${ROUNDS} rounds in turns (ms, each round):`);
  for (const [name, list] of Object.entries(times))
    console.log(`  ${name.padEnd(44)} median ${median(list).toFixed(0).padStart(4)}   ${list.map((t) => t.toFixed(0)).join(' ')}`);
} finally {
  await browser.close();
  server.close();
}

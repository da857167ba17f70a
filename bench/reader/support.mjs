// What the reader bench measures with: the page's waiting and probing helpers, the resident memory
// of processes, the web processes WebKitGTK started for this run, and a plain HTTP server of byte ranges.
import { closeSync, openSync, readFileSync, readSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';

/** The summed resident size of the given processes. */
export function residentSize(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // The process went away.
    }
  }
  return total;
}

/** WebKitGTK's web processes started under this run (children of its driver's browser). */
export function webProcesses() {
  const parent = new Map();
  const name = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(pid, stat.slice(stat.indexOf('(') + 1, close));
      parent.set(pid, stat.slice(close + 2).split(' ')[1]);
    } catch {
      // The process went away.
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parent.get(p)) if (p === String(process.pid)) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith('WebKitWebProces') && ours(pid)).map(([pid]) => pid);
}

/** A plain local HTTP server that honours Range, for pdf.js alone. */
export async function serveRanges(files) {
  const server = createServer((req, res) => {
    const file = files[Number(new URL(req.url, 'http://x').pathname.slice(1))];
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Range', 'Access-Control-Expose-Headers': 'Content-Range, Content-Length, Accept-Ranges' };
    // 200, not 204: WebKitGTK drops the connection after a 204 preflight.
    if (req.method === 'OPTIONS') return res.writeHead(200, { ...cors, 'Content-Length': 0 }).end();
    const size = statSync(file).size;
    const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
    if (!m) return res.writeHead(200, { ...cors, 'Content-Length': size, 'Accept-Ranges': 'bytes' }).end(readFileSync(file));
    const start = Number(m[1]);
    const end = Math.min(size - 1, Number(m[2]));
    const bytes = Buffer.alloc(end - start + 1);
    const fd = openSync(file, 'r');
    readSync(fd, bytes, 0, bytes.length, start);
    closeSync(fd);
    res.writeHead(206, { ...cors, 'Content-Length': bytes.length, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Accept-Ranges': 'bytes' }).end(bytes);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { urls: files.map((_, i) => `${base}/${i}`), close: () => new Promise((r) => server.close(r)) };
}

/** The middle value of `xs` (the upper one of an even count). */
export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

/** The page's waiting and probing helpers: a frame-polled wait, whether a page is drawn, how many are laid out. */
export const installHelpers = (page) =>
  page.evaluate(() => {
    window.__until = (check, timeout = 600_000) =>
      new Promise((resolve, reject) => {
        const end = performance.now() + timeout;
        const poll = () => {
          const value = check();
          if (value) resolve(value);
          else if (performance.now() > end) reject(new Error(`timed out: ${check}`));
          else requestAnimationFrame(poll);
        };
        poll();
      });
    // A page is drawn once its canvas has a size (it starts at 0 by 0).
    window.__drawn = (n) => (document.querySelector(`[data-page-number="${n}"] canvas`)?.width ?? 0) > 0;
    // The pages laid out (only those near the view are mounted): the count the page list holds.
    window.__laidOut = (scope = '') => Math.max(0, ...[...document.querySelectorAll(`${scope} .pdfv-content`)].map((c) => Number(c.dataset.pageCount)));
  });

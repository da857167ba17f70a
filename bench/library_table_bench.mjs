// Library figures in headless Chromium against build/oskel-harness, each beside a reference
// measured in the same run:
//   keystroke in the search field → table updated and painted, at 10,000 and 50,000 papers,
//     beside a keystroke into a bare input on the same page (goal p95 ≤ 16 ms);
//   a click on a sort header → rows re-ordered and painted, beside the same bare keystroke;
//   frame time while the table scrolls, beside frame time with the page idle;
//   a 100-PDF drop: wall time, jobs.get requests per second and full list reloads, beside the
//     same 100 PDFs imported, stored and indexed by direct engine calls.
// Prints figures only; nothing here passes or fails on a time.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { engineRequest, harnessMissing, launchBrowser, openPage, PAGE_DIR, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';

const missing = harnessMissing();
if (missing) {
  console.log(`library table bench skipped: ${missing}`);
  process.exit(0);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95) };
};
const line = (label, st) => `  ${label.padEnd(58)} median ${st.median.toFixed(1).padStart(7)} ms   p95 ${st.p95.toFixed(1).padStart(7)} ms   (n=${st.n})`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// In the page: time from a trusted keydown (or click) to the first frame after `changed()` holds.
function installProbe() {
  window.__probe = { samples: [] };
  const start = (event) => {
    window.__probe.t0 = event.timeStamp;
  };
  document.addEventListener('keydown', start, true);
  document.addEventListener('mousedown', start, true);
  window.__probe.wait = (changed) =>
    new Promise((resolve) => {
      const check = () => {
        if (changed()) requestAnimationFrame(() => resolve(performance.now() - window.__probe.t0));
        else requestAnimationFrame(check);
      };
      check();
    });
}

async function measureKeys(page, selector, keys, changedScript) {
  const out = [];
  for (const key of keys) {
    const before = await page.evaluate(changedScript.snapshot);
    const waiting = page.evaluate(([test, before]) => window.__probe.wait(() => new Function('before', test)(before)), [changedScript.test, before]);
    await page.press(selector, key);
    out.push(await waiting);
  }
  return out;
}

const countChanged = { snapshot: () => document.querySelector('.lib-count')?.textContent ?? '', test: "return (document.querySelector('.lib-count')?.textContent ?? '') !== before" };
const bareChanged = { snapshot: () => document.getElementById('bench-bare').value, test: "return document.getElementById('bench-bare').value !== before" };
const firstRowChanged = { snapshot: () => document.querySelector('.lib-rows .lib-cell-title')?.textContent ?? '', test: "return (document.querySelector('.lib-rows .lib-cell-title')?.textContent ?? '') !== before" };

async function tableFigures(browser, server, n) {
  const harness = await startHarness();
  try {
    const entries = Array.from({ length: n }, (_, i) => `@article{b${i}, title = {Windowed paper number ${i}}, author = {Row, Ada and Column, Bo}, year = ${1950 + (i % 70)}, journal = {Scroll Letters ${i % 97}}, abstract = {Words about ${i % 13} things.}}`);
    const { page } = await openPage(browser, harness, server.url);
    await page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
    const reply = await engineRequest(harness, 'POST', '/v1/references/import', { content: entries.join('\n'), format: 'bibtex' });
    if (reply.added !== n) throw new Error(`imported ${reply.added} of ${n}`);
    await page.keyboard.press('Control+2');
    // A Library restored from an earlier page's session has read the list already.
    await page.evaluate(() => window.dispatchEvent(new Event('engine:recovered')));
    await page.getByText(`${n} in library`).waitFor({ timeout: 120_000 });
    await page.evaluate(installProbe);
    await page.evaluate(() => {
      const bare = document.createElement('input');
      bare.id = 'bench-bare';
      bare.style.cssText = 'position:fixed;left:0;bottom:0;width:80px';
      document.body.append(bare);
    });
    const field = 'input[aria-label="Search your library"]';
    const typed = [];
    const bare = [];
    for (let round = 0; round < 8; round++) {
      await page.fill(field, 'number ');
      await page.getByText(`${n} in library`).waitFor();
      typed.push(...(await measureKeys(page, field, ['1', '2', '3', '4', 'Backspace', 'Backspace', 'Backspace'], countChanged)));
      bare.push(...(await measureKeys(page, '#bench-bare', ['a', 'b', 'c', 'd', 'Backspace', 'Backspace', 'Backspace'], bareChanged)));
    }
    await page.fill(field, '');
    await page.getByText(`${n} in library`).waitFor();
    console.log(line(`keystroke → table updated, ${n} papers`, stats(typed)));
    console.log(line(`  reference: keystroke → bare input painted`, stats(bare)));

    const sorts = [];
    for (let round = 0; round < 4; round++) {
      for (let click = 0; click < 3; click++) {
        const before = await page.evaluate(firstRowChanged.snapshot);
        const waiting = page.evaluate(([test, before]) => window.__probe.wait(() => new Function('before', test)(before)), [firstRowChanged.test, before]);
        await page.getByRole('button', { name: 'Sort by Year' }).click();
        sorts.push(await waiting);
      }
    }
    console.log(line(`click → sorted by year and painted, ${n} papers`, stats(sorts)));

    const frames = await page.evaluate(async () => {
      const el = document.querySelector('.lib-table');
      const run = (scroll) =>
        new Promise((resolve) => {
          const times = [];
          let last = performance.now();
          let left = 120;
          const step = () => {
            const now = performance.now();
            times.push(now - last);
            last = now;
            if (scroll) el.scrollTop += 480;
            if (--left > 0) requestAnimationFrame(step);
            else resolve(times.slice(1));
          };
          requestAnimationFrame(step);
        });
      return { idle: await run(false), scrolling: await run(true) };
    });
    console.log(line(`frame time while the table scrolls, ${n} papers`, stats(frames.scrolling)));
    console.log(line(`  reference: frame time, page idle`, stats(frames.idle)));
    await page.close();
  } finally {
    await harness.stop();
  }
}

async function pdfImportFigures(browser, server) {
  const count = 100;
  const harness = await startHarness();
  try {
    const dir = join(harness.base, 'home', 'pdfs');
    mkdirSync(dir, { recursive: true });
    const files = Array.from({ length: count }, (_, i) => [join(dir, `paper-${i}.pdf`), [`Bench paper ${i} on imports`, `Page text of paper ${i}`, `Published ${1990 + (i % 30)}`]]);
    const script = `import json, sys\nsys.path.insert(0, ${JSON.stringify(join(ROOT, 'engine/tests'))})\nfrom pdfs import make_pdf\nfor path, lines in json.loads(sys.argv[1]): make_pdf(path, [lines])`;
    const made = spawnSync('python3', ['-c', script, JSON.stringify(files)], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(made.stderr);

    const { page } = await openPage(browser, harness, server.url);
    await page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 60_000 });
    await page.keyboard.press('Control+2');
    await page.getByText('This library is empty.').waitFor({ timeout: 30_000 });
    const before = harness.engineRequests().length;
    const box = await page.locator('.lib-table').boundingBox();
    const started = Date.now();
    await harness.drop(files.map(([path]) => path), { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    await page.waitForFunction(
      (n) => {
        const tasks = [...document.querySelectorAll('.lib-toast-task')];
        return tasks.length === n && tasks.every((t) => t.dataset.status === 'ready' || t.dataset.status === 'failed');
      },
      count,
      { timeout: 600_000, polling: 50 },
    );
    const wall = (Date.now() - started) / 1000;
    await page.getByText(`${count} in library`).waitFor({ timeout: 60_000 });
    const requests = harness.engineRequests().slice(before);
    const jobs = requests.filter((r) => r.path.startsWith('/v1/jobs/')).length;
    const lists = requests.filter((r) => r.method === 'GET' && r.path === '/v1/references').length;
    await page.close();

    // Reference: the same work with no page in between, one PDF after another.
    await engineRequest(harness, 'POST', '/v1/admin/reset', { confirm: 'DELETE' });
    const direct = Date.now();
    for (const [path] of files) {
      const { paper } = await engineRequest(harness, 'POST', '/v1/references/import-pdf', { file_path: path });
      const stored = await harness.invoke('library_store_pdf', { paperId: paper.paper_id, sourcePath: path });
      let job = await engineRequest(harness, 'POST', '/v1/index/paper', { paper_id: paper.paper_id, file_path: stored.path, background: true });
      while (!['completed', 'failed', 'cancelled'].includes(job.status)) {
        await sleep(5);
        job = await engineRequest(harness, 'GET', `/v1/jobs/${job.id}`);
      }
    }
    const directWall = (Date.now() - direct) / 1000;
    console.log(`  ${count}-PDF drop → every task ready${' '.repeat(27)} ${wall.toFixed(1)} s   jobs.get ${(jobs / wall).toFixed(1)}/s (${jobs} in all)   full list reloads ${lists}`);
    console.log(`    reference: the same ${count} PDFs imported, stored and indexed by direct calls   ${directWall.toFixed(1)} s`);
  } finally {
    await harness.stop();
  }
}

const server = await serveStatic(PAGE_DIR);
const browser = await launchBrowser();
console.log(`cores: ${cpus().length}`);
try {
  // An argument picks one part: "table" or "pdf".
  const only = process.argv[2];
  if (only !== 'pdf') for (const n of [10_000, 50_000]) await tableFigures(browser, server, n);
  if (only !== 'table') await pdfImportFigures(browser, server);
} finally {
  await browser.close();
  await server.close();
}

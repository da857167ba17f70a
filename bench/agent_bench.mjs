// Agent answer figures, each beside a reference measured in the same page and run:
//   a 100 KB answer in 20,000 chunks streamed into the agent panel — renders per second beside
//   animation frames per second, long tasks over 50 ms, last byte to final paint, and send to
//   final paint beside a bare fetch reading and parsing the same stream (goal ≤ 1.2×);
//   a plain engine request with no stream open, with six streams open, and after Stop on six.
// Runs the built page in headless Chromium against build/oskel-harness and the stand-in's
// scripted agent. Prints figures only; nothing here passes or fails on a time.
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { harnessMissing, launchBrowser, openPage, PAGE_DIR, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';

const ROUNDS = Number(process.env.OSKEL_BENCH_ROUNDS ?? 3);
const ANSWER_CHARS = 100_000;
const CHUNKS = 20_000;
const HOLD_SECONDS = 4;

const missing = harnessMissing();
if (missing) {
  console.log(`agent bench skipped: ${missing}`);
  process.exit(0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// Paragraphs of a few sentences, some words in bold and a list now and then, as answers are.
const paragraph = (i) =>
  i % 9 === 8
    ? `- the **first** point of list ${i}\n- the second point, with \`code\`\n- the third point\n\n`
    : `The effect of the treatment in block ${i} was **small** but consistent across the sampled sites. `.repeat(4) + '\n\n';
let answer = '';
for (let i = 0; answer.length < ANSWER_CHARS; i++) answer += paragraph(i);
answer = answer.slice(0, ANSWER_CHARS);
const script = {
  rules: [
    { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Bench' }] },
    { match: { prompt_contains: 'bench-100k' }, steps: [{ text: answer, chunks: CHUNKS }, { final: answer }] },
    { match: { prompt_contains: 'hold' }, steps: [{ sleep: HOLD_SECONDS }] },
  ],
};
mkdirSync(join(ROOT, 'out'), { recursive: true });
const scriptPath = join(ROOT, 'out', 'agent-bench-script.json');
writeFileSync(scriptPath, JSON.stringify(script));

// In the page before the front end: every long task.
function instrument() {
  window.__bench = { longTasks: [] };
  performance.setResourceTimingBufferSize(100_000);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
}

const server = await serveStatic(PAGE_DIR);
const browser = await launchBrowser();
const harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
try {
  const { page } = await openPage(browser, harness, server.url, { beforeLoad: (p) => p.addInitScript(instrument) });
  await page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 90_000 });
  await harness.emit('menu:command', 'nav-plan');
  await page.locator('.section-center[data-section="plan"]').waitFor();
  if ((await page.locator('.ai-toggle').getAttribute('aria-pressed')) !== 'true') await page.locator('.ai-toggle').click();
  const panel = page.locator('[data-testid="agent-panel"][data-scope="plan"]');
  await panel.waitFor();
  const panelRuns = [];
  const bareRuns = [];
  for (let round = 0; round < ROUNDS; round++) {
    await panel.getByRole('button', { name: 'New chat' }).click();
    const input = panel.getByRole('textbox', { name: 'Message' });
    await input.fill(`bench-100k round ${round}`);
    const measuring = page.evaluate(
      ({ chars }) =>
        new Promise((resolve) => {
          // The whole panel: the turn's end shows in the toolbar, which may change after the transcript's last change.
          const root = document.querySelector('[data-testid="agent-panel"][data-scope="plan"]');
          let renders = 0;
          let frames = 0;
          let counting = true;
          const tick = () => {
            if (!counting) return;
            frames++;
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
          const observer = new MutationObserver((records) => {
            // A render changes the transcript's text or nodes; a class change alone is not one.
            if (records.some((m) => m.type !== 'attributes')) renders++;
            // The turn has ended (Stop gave way to Send) with the answer on screen.
            const stop = document.querySelector('[data-scope="plan"] .agent-toolbar .kit-button-secondary');
            const text = document.querySelector('[data-scope="plan"] [data-role="assistant"]')?.textContent ?? '';
            if (!stop && text.length >= chars * 0.9) {
              observer.disconnect();
              counting = false;
              requestAnimationFrame(() =>
                requestAnimationFrame(() => {
                  const painted = performance.now();
                  // The turn's own request: from its start to its last byte, as the network saw it.
                  // A stream let go after its final event leaves no entry: then the send is the start.
                  const turn = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/messages') && e.startTime >= window.__bench.start).pop();
                  resolve({ start: turn?.startTime ?? window.__bench.start, lastByte: turn?.responseEnd ?? NaN, painted, renders, frames, watched: window.__bench.start });
                }),
              );
            }
          });
          // Stop turning into Send may be a change of class only.
          observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
          window.__bench.start = performance.now();
        }),
      { chars: ANSWER_CHARS },
    );
    await input.press('Enter');
    const r = await measuring;
    const seconds = (r.painted - r.watched) / 1000;
    const longTasks = await page.evaluate(({ from, to }) => window.__bench.longTasks.filter((t) => t.start >= from && t.start <= to && t.duration > 50), { from: r.start, to: r.painted });
    panelRuns.push({ total: r.painted - r.start, tail: r.painted - r.lastByte, rendersPerSecond: r.renders / seconds, framesPerSecond: r.frames / seconds, longTasks });

    bareRuns.push(
      await page.evaluate(async (id) => {
        const { baseUrl, token } = await window.oskel.getEngineInfo();
        const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
        await fetch(`${baseUrl}/v1/agent/sessions`, { method: 'POST', headers, body: JSON.stringify({ conversationId: id }) });
        const t0 = performance.now();
        const reply = await fetch(`${baseUrl}/v1/agent/sessions/${id}/messages`, {
          method: 'POST',
          headers: { ...headers, Accept: 'text/event-stream' },
          body: JSON.stringify({ provider: 'codex', prompt: 'bench-100k bare', turnId: crypto.randomUUID() }),
        });
        const reader = reply.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        let records = 0;
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let cut;
          while ((cut = buffer.indexOf('\n\n')) !== -1) {
            JSON.parse(buffer.slice(6, cut));
            buffer = buffer.slice(cut + 2);
            records++;
          }
        }
        return { total: performance.now() - t0, records };
      }, `bench-bare-${round}`),
    );
  }

  const pTotal = median(panelRuns.map((r) => r.total));
  const bTotal = median(bareRuns.map((r) => r.total));
  const allLong = panelRuns.flatMap((r) => r.longTasks);
  console.log(`cores: ${cpus().length}`);
  console.log(`100 KB answer in ${CHUNKS} chunks (${bareRuns[0].records} records), median of ${ROUNDS}:`);
  console.log(`  agent panel, send to final paint           ${fmt(pTotal).padStart(12)}`);
  console.log(`  bare fetch reading the same stream          ${fmt(bTotal).padStart(12)}   ratio ${(pTotal / bTotal).toFixed(2)}x (goal <= 1.2x)`);
  console.log(`  renders per second                          ${median(panelRuns.map((r) => r.rendersPerSecond)).toFixed(1).padStart(9)}      animation frames per second ${median(panelRuns.map((r) => r.framesPerSecond)).toFixed(1)}`);
  const tails = panelRuns.map((r) => r.tail).filter(Number.isFinite);
  console.log(`  last byte to final paint                    ${(tails.length ? fmt(median(tails)) : 'n/a').padStart(12)}   (${tails.length} of ${panelRuns.length} rounds left a timing entry)`);
  console.log(`  long tasks over 50 ms (all rounds)          ${String(allLong.length).padStart(9)}      longest ${fmt(Math.max(0, ...allLong.map((t) => t.duration)))}`);

  // A plain request beside open streams: none, six held open, six stopped.
  const plain = await page.evaluate(
    async ({ hold }) => {
      const agent = window.oskel.agent;
      const time = async () => {
        const t0 = performance.now();
        await agent.config();
        return performance.now() - t0;
      };
      const samples = async (n) => {
        const out = [];
        for (let i = 0; i < n; i++) out.push(await time());
        return out.sort((a, b) => a - b)[Math.floor(n / 2)];
      };
      const anchor = await samples(15);
      const start = (tag) =>
        Array.from({ length: 6 }, (_, i) => {
          const conversationId = `bench-${tag}-${i}-${crypto.randomUUID()}`;
          return { conversationId, done: agent.send({ conversationId, provider: 'codex', prompt: 'hold', turnId: crypto.randomUUID() }).catch(() => {}) };
        });
      const waitOpen = () => new Promise((r) => setTimeout(r, 600));
      let streams = start('open');
      await waitOpen();
      const open = await time();
      await Promise.all(streams.map((s) => s.done));
      streams = start('stopped');
      await waitOpen();
      for (const s of streams) agent.cancel(s.conversationId);
      await Promise.all(streams.map((s) => s.done));
      const stopped = await samples(15);
      return { anchor, open, stopped, hold };
    },
    { hold: HOLD_SECONDS },
  );
  console.log('plain engine request (GET /v1/agent/config):');
  console.log(`  no stream open (anchor)                     ${fmt(plain.anchor).padStart(12)}`);
  console.log(`  six streams open (each holds ${plain.hold} s)          ${fmt(plain.open).padStart(12)}`);
  console.log(`  after Stop on six streams                   ${fmt(plain.stopped).padStart(12)}`);
} catch (error) {
  console.error('agent bench failed:', error);
  process.exitCode = 1;
} finally {
  await browser.close();
  await harness.stop();
  // Kept-alive page connections would hold the static server open.
  setTimeout(() => process.exit(), 2000).unref();
  await server.close();
}

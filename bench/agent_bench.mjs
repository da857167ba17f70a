// Agent answer figures, each beside a reference measured in the same page and run:
//   a 100 KB answer in 20,000 chunks streamed into the agent panel — renders per second beside
//   animation frames per second and the most renders in one frame (goal: one), long tasks over
//   50 ms, last byte to final paint, and send to final paint beside a bare fetch reading and
//   parsing the same stream (goal ≤ 1.2×);
//   a hostile 100 KB answer of "[^" and "[x" streamed in 30 pieces — long tasks over 50 ms
//   (goal: none), beside the same answer length of plain prose;
//   both answers once more in the Library, grounded in a passage of an indexed paper, so that
//   markers become chips while the answer streams (the 100 KB answer then cites "[^e1]" and
//   "[^e1,e2]" in every paragraph), beside a bare fetch of that same citing stream;
//   the citing answer in the Library to a question none of its words match, so that nothing
//   grounds it and its markers stay text, beside the grounded one: what the chips add;
//   one chat of eight 100 KB answers: the local storage each turn writes (characters and time);
//   a plain engine request with no stream open, with six streams open, and after Stop on six;
//   where the 100 KB answer's wall time goes: frames that showed new text (to their layout, and
//   after it), other frames, and time outside frames (OSKEL_BENCH_PROFILE=file also saves a
//   Chromium CPU profile of its first turn);
//   for each grounded round, the page process's main-thread CPU time beside the round's wall
//   time, and (Chromium) its JS heap after a collection: a turn that left work or memory behind
//   for the next ones shows as a figure growing round after round.
// Runs the built page in headless Chromium (or WebKitGTK with OSKEL_E2E_ENGINE=webkit, which
// reports no long tasks) against build/oskel-harness and the stand-in's scripted agent. Prints
// figures only; nothing here passes or fails on a time.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { benchAnswer } from './agent_answer.mjs';
import { instrument, mainThreadCpu } from './agent_probes.mjs';
import { ENGINE, engineRequest, harnessMissing, launchBrowser, openPage, PAGE_DIR, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';

const ROUNDS = Number(process.env.OSKEL_BENCH_ROUNDS ?? 3);
const ANSWER_CHARS = 100_000;
const CHUNKS = 20_000;
const HOLD_SECONDS = 4;
const CHAT_TURNS = 8;

const missing = harnessMissing();
if (missing) {
  console.error(`agent bench cannot run: ${missing}`);
  process.exit(1);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const answer = benchAnswer(ANSWER_CHARS);
// The same answer citing the one passage, singly and as a group, as grounded answers do.
const citing = (i) =>
  i % 9 === 8
    ? `- the **first** point of list ${i} [^e1]\n- the second point, with \`code\` [^e1,e2]\n- the third point\n\n`
    : `The effect of the treatment in block ${i} was **small** [^e1] but consistent across the sampled sites [^e1, 2]. `.repeat(3) + '\n\n';
let cited = '';
for (let i = 0; cited.length < ANSWER_CHARS; i++) cited += citing(i);
cited = cited.slice(0, ANSWER_CHARS);
// Every "[" opens a form that never closes: a parser that looks for the end at each one scans
// the rest of the answer every time.
const HOSTILE_PIECES = 30;
const hostile = '[^[x'.repeat(ANSWER_CHARS / 4);
const script = {
  rules: [
    { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Bench' }] },
    { match: { prompt_contains: 'bench-cited-100k' }, steps: [{ text: cited, chunks: CHUNKS }, { final: cited }] },
    { match: { prompt_contains: 'bench-100k' }, steps: [{ text: answer, chunks: CHUNKS }, { final: answer }] },
    { match: { prompt_contains: 'bench-hostile' }, steps: [{ text: hostile, chunks: HOSTILE_PIECES, delay: 0.02 }, { final: hostile }] },
    { match: { prompt_contains: 'bench-prose' }, steps: [{ text: answer, chunks: HOSTILE_PIECES, delay: 0.02 }, { final: answer }] },
    { match: { prompt_contains: 'hold' }, steps: [{ sleep: HOLD_SECONDS }] },
  ],
};
mkdirSync(join(ROOT, 'out'), { recursive: true });
const scriptPath = join(ROOT, 'out', 'agent-bench-script.json');
writeFileSync(scriptPath, JSON.stringify(script));

// Another build of the page may be measured in its place (OSKEL_BENCH_PAGE_DIR), to set two builds side by side.
const server = await serveStatic(process.env.OSKEL_BENCH_PAGE_DIR ?? PAGE_DIR);
const browser = await launchBrowser();
const harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
try {
  // A function, so that OSKEL_BENCH_ONLY can end the figures early.
  await (async () => {
    // One indexed paper for the Library's questions to be grounded in.
    const pdf = join(harness.base, 'trial.pdf');
    const made = spawnSync(
      'python3',
      ['-c', 'import json, sys; sys.path.insert(0, "engine/tests"); from pdfs import make_pdf; make_pdf(sys.argv[1], json.loads(sys.argv[2]), "Sleep trial")', pdf, JSON.stringify([['The trial found a small effect of the drug on sleep.']])],
      { cwd: ROOT },
    );
    if (made.status !== 0) throw new Error(`making the bench PDF failed: ${made.stderr}`);
    await harness.pickPdfs([pdf]);
    for (let i = 0; i < 200 && !(await harness.invoke('engine_connection')); i++) await new Promise((r) => setTimeout(r, 100));
    const stored = await harness.invoke('library_store_pdf', { paperId: 'paper_sleep_trial', sourcePath: pdf });
    const { paper } = await engineRequest(harness, 'POST', '/v1/references/import-pdf', { file_path: stored.path, paper_id: 'paper_sleep_trial' });
    await engineRequest(harness, 'POST', '/v1/index/paper', { paper_id: paper.paper_id, file_path: stored.path });

    const { page } = await openPage(browser, harness, server.url, { beforeLoad: (p) => p.addInitScript(instrument) });
    const cdp = ENGINE === 'chromium' ? await browser.context.newCDPSession(page) : null;
    /** The page's JS heap after a collection, in MB (Chromium only). */
    const heapAfterGc = async () => {
      if (!cdp) return NaN;
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1e6;
    };
    await page.waitForFunction(() => document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready', null, { timeout: 90_000 });
    let scope = 'plan';
    let panel;
    const openSection = async (section) => {
      scope = section;
      await harness.emit('menu:command', `nav-${section}`);
      await page.locator(`.tab-body:not([hidden]) .section-body:not([hidden]) .section-center[data-section="${section}"]`).waitFor();
      if ((await page.locator('.ai-toggle').getAttribute('aria-pressed')) !== 'true') await page.locator('.ai-toggle').click();
      panel = page.locator(`[data-testid="agent-panel"][data-scope="${section}"]`);
      await panel.waitFor();
    };
    await openSection('plan');
    /** One turn in a new chat: send to final paint, renders, frames, the most renders in a frame, long tasks. */
    /** `chips`: whether the answer must show citation chips (true) or must not (false). */
    const measureTurn = async (prompt, { newChat = true, chips } = {}) => {
      if (newChat) {
        await panel.getByRole('button', { name: 'New chat' }).click();
        await panel.locator('[data-role="assistant"]').first().waitFor({ state: 'detached' });
      }
      const input = panel.getByRole('textbox', { name: 'Message' });
      await input.fill(prompt);
      const cpuBefore = mainThreadCpu();
      // Watching starts here and ends by itself: a WebDriver page runs one command at a time, so
      // the watch cannot be a command still waiting while Enter is pressed.
      await page.evaluate(
        ({ chars, scope }) => {
          window.__bench.result = null;
          const resolve = (result) => (window.__bench.result = result);
          // The whole panel: the turn's end shows in the toolbar, which may change after the transcript's last change.
          const root = document.querySelector(`[data-testid="agent-panel"][data-scope="${scope}"]`);
          // The answers already shown (a chat that goes on): the turn's own is the one after them.
          const answersBefore = root.querySelectorAll('[data-role="assistant"]').length;
          let renders = 0;
          let frames = 0;
          let inFrame = 0;
          let mostInFrame = 0;
          let counting = true;
          const tick = () => {
            if (!counting) return;
            frames++;
            inFrame = 0;
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
          const observer = new MutationObserver((records) => {
            // A render changes the transcript's text or nodes; a class change alone is not one.
            if (records.some((m) => m.type !== 'attributes')) {
              watchContent();
              renders++;
              // Renders while the answer streams: the turn's start and end may add their own.
              if (root.querySelector('[data-role="assistant"][data-streaming="true"]')) {
                inFrame++;
                mostInFrame = Math.max(mostInFrame, inFrame);
              }
            }
            // The turn has ended (Stop gave way to Send) with the answer on screen.
            const stop = root.querySelector('.agent-toolbar .kit-button-secondary');
            const answers = root.querySelectorAll('[data-role="assistant"]');
            const text = answers.length > answersBefore ? answers[answers.length - 1].textContent : '';
            if (!stop && text.length >= chars * 0.9) {
              observer.disconnect();
              grown.disconnect();
              counting = false;
              // The final paint is the first frame that shows the answer's end: the transcript at
              // its bottom and every block in view laid out (not an empty placeholder).
              const transcript = root.querySelector('.agent-transcript');
              const endShown = () => {
                if (transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight > 2) return false;
                const view = transcript.getBoundingClientRect();
                return [...transcript.querySelectorAll('.agent-answer-text > *')].every((block) => {
                  const box = block.getBoundingClientRect();
                  if (box.bottom <= view.top || box.top >= view.bottom) return true;
                  const text = document.createRange();
                  text.selectNodeContents(block);
                  return text.getBoundingClientRect().height > 0;
                });
              };
              let extraFrames = 0;
              const settle = (done) =>
                requestAnimationFrame(() => {
                  if (endShown() || extraFrames >= 60) done();
                  else {
                    extraFrames++;
                    settle(done);
                  }
                });
              requestAnimationFrame(() =>
                settle(() => {
                  const painted = performance.now();
                  // The send is the Enter that reached the page.
                  const start = window.__bench.sent ?? window.__bench.start;
                  // The answer is read in a worker when the page has one: the first stream the page asked it
                  // for after the send (the chat title's turn comes after the answer ends).
                  const asked = window.__bench.stream.find((e) => e.kind === 'start' && e.at >= start);
                  const inWorker = asked !== undefined;
                  const of = (kind) => (asked ? window.__bench.stream.find((e) => e.kind === kind && e.id === asked.id) : undefined);
                  // Read on the page, the turn's own request is in the page's timeline: from its start to its last byte, as the network saw it.
                  // A stream let go after its final event leaves no entry: then the send is the start.
                  // The chat's title is asked for in a short turn of its own, which may start before this point: the longest request is the answer's.
                  const turn = inWorker
                    ? undefined
                    : performance
                        .getEntriesByType('resource')
                        .filter((e) => e.name.endsWith('/messages') && e.startTime >= window.__bench.start)
                        .reduce((longest, e) => (longest === undefined || e.duration > longest.duration ? e : longest), undefined);
                  // (null, not NaN: a WebDriver page returns NaN as null.)
                  resolve({ start, asked: asked?.at ?? turn?.startTime ?? null, replied: of('reply')?.at ?? turn?.responseStart ?? null, lastByte: of('end')?.at ?? turn?.responseEnd ?? null, inWorker, painted, renders, frames, mostInFrame, extraFrames, endShown: endShown(), watched: window.__bench.start });
                }),
              );
            }
          });
          // Stop turning into Send may be a change of class only.
          observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
          const grown = new ResizeObserver(() => {
            const frame = window.__bench.frame;
            if (frame && Number.isNaN(frame.laidOut)) frame.laidOut = performance.now();
          });
          // The transcript's content appears with the question (a new chat shows starters instead).
          let content = null;
          const watchContent = () => {
            const now = root.querySelector('.agent-transcript-content');
            if (now && now !== content) grown.observe((content = now));
          };
          window.__bench.frames.length = 0;
          window.__bench.sent = undefined;
          root.addEventListener(
            'keydown',
            (event) => {
              if (event.key === 'Enter' && window.__bench.sent === undefined) window.__bench.sent = performance.now();
            },
            { capture: true },
          );
          window.__bench.start = performance.now();
        },
        // Chips show "[1]" where the answer has "[^e1]": the shown text is shorter than the answer.
        { chars: scope === 'plan' ? ANSWER_CHARS : ANSWER_CHARS * 0.7, scope },
      );
      await page.evaluate(() => (window.__bench.storage = { writes: 0, chars: 0, ms: 0 }));
      await input.press('Enter');
      await page.waitForFunction(() => window.__bench.result !== null, null, { timeout: 120_000, polling: 250 });
      const r = await page.evaluate(() => window.__bench.result);
      if (!r.endShown) throw new Error(`the end of the answer to "${prompt}" was not on screen ${r.extraFrames} frames after the turn ended`);
      // The copy is saved once the turn has ended: a moment for it.
      await new Promise((resolve) => setTimeout(resolve, 300));
      const storage = await page.evaluate(() => window.__bench.storage);
      // The page's process is the one that worked most in the turn.
      const cpuAfter = mainThreadCpu();
      const mainCpu = Math.max(0, ...[...cpuAfter].map(([pid, ms]) => ms - (cpuBefore.get(pid) ?? ms)));
      const heap = await heapAfterGc();
      // A grounded turn: the chips are there, or the figures are not of the answer they claim.
      const chipCount = chips === undefined ? 0 : await panel.locator('.agent-cite-button').count();
      if (chips === true && chipCount === 0) throw new Error(`no citation chip in the grounded answer to "${prompt}"`);
      if (chips === false && chipCount > 0) throw new Error(`citation chips in the answer to "${prompt}", which nothing was to ground`);
      const seconds = (r.painted - r.watched) / 1000;
      const stages = await page.evaluate(({ from, to }) => {
        // A frame's timer may run after the next frame has begun: each frame ends by the next one's start.
        const frames = window.__bench.frames
          .filter((f) => f.start >= from && f.end <= to)
          .sort((a, b) => a.start - b.start)
          .map((f, i, all) => {
            const end = Math.min(f.end, all[i + 1]?.start ?? Infinity);
            return { start: f.start, scripted: Math.min(f.scripted, end), laidOut: Math.min(f.laidOut, end), end };
          });
        const grew = frames.filter((f) => !Number.isNaN(f.laidOut));
        const sum = (fs, f) => fs.reduce((n, x) => n + f(x), 0);
        const inFrames = sum(frames, (f) => f.end - f.start);
        return { grew: grew.length, scripted: sum(grew, (f) => (Number.isNaN(f.scripted) ? 0 : f.scripted - f.start)), toLayout: sum(grew, (f) => f.laidOut - f.start), afterLayout: sum(grew, (f) => f.end - f.laidOut), others: frames.length - grew.length, otherFrames: inFrames - sum(grew, (f) => f.end - f.start), outside: to - from - inFrames };
      }, { from: r.start, to: r.painted });
      const longTasks = await page.evaluate(({ from, to }) => window.__bench.longTasks.filter((t) => t.start >= from && t.start <= to && t.duration > 50), { from: r.watched, to: r.painted });
      return { stages, mainCpu, heap, storage, wall: r.painted - r.watched, total: r.painted - r.start, tail: typeof r.lastByte === 'number' ? r.painted - r.lastByte : NaN, asked: typeof r.asked === 'number' ? r.asked - r.start : NaN, replied: typeof r.replied === 'number' ? r.replied - r.start : NaN, streamed: typeof r.lastByte === 'number' && typeof r.replied === 'number' ? r.lastByte - r.replied : NaN, inWorker: r.inWorker, rendersPerSecond: r.renders / seconds, framesPerSecond: r.frames / seconds, mostInFrame: r.mostInFrame, extraFrames: r.extraFrames, longTasks };
    };

    /** The same stream read by a bare fetch in the page, each record parsed: the anchor. */
    const bareFetch = (id, prompt) =>
      page.evaluate(async ({ id, prompt }) => {
        const { baseUrl, token } = await window.oskel.getEngineInfo();
        const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
        await fetch(`${baseUrl}/v1/agent/sessions`, { method: 'POST', headers, body: JSON.stringify({ conversationId: id }) });
        const t0 = performance.now();
        const reply = await fetch(`${baseUrl}/v1/agent/sessions/${id}/messages`, {
          method: 'POST',
          headers: { ...headers, Accept: 'text/event-stream' },
          body: JSON.stringify({ provider: 'codex', prompt, turnId: crypto.randomUUID() }),
        });
        const replied = performance.now() - t0;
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
        return { total: performance.now() - t0, replied, records };
      }, { id, prompt });

    const panelRuns = [];
    const bareRuns = [];
    // OSKEL_BENCH_PROFILE=file (Chromium): a CPU profile of the first panel turn, to find where its time goes.
    const profilePath = cdp ? process.env.OSKEL_BENCH_PROFILE : undefined;
    for (let round = 0; round < ROUNDS; round++) {
      if (profilePath && round === 0) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
        await cdp.send('Profiler.start');
      }
      panelRuns.push(await measureTurn(`bench-100k round ${round}`));
      if (profilePath && round === 0) writeFileSync(profilePath, JSON.stringify((await cdp.send('Profiler.stop')).profile));
      const cpuBefore = mainThreadCpu();
      const bare = await bareFetch(`bench-bare-${round}`, 'bench-100k bare');
      const cpuAfter = mainThreadCpu();
      bareRuns.push({ ...bare, mainCpu: Math.max(0, ...[...cpuAfter].map(([pid, ms]) => ms - (cpuBefore.get(pid) ?? ms))) });
    }

    const pTotal = median(panelRuns.map((r) => r.total));
    const bTotal = median(bareRuns.map((r) => r.total));
    const allLong = panelRuns.flatMap((r) => r.longTasks);
    const longTasksSeen = await page.evaluate(() => window.__bench.longTasksSeen);
    console.log(`engine: ${ENGINE}, cores: ${cpus().length}${longTasksSeen ? '' : ' (this engine reports no long tasks: their counts below are not measured)'}`);
    console.log(`100 KB answer in ${CHUNKS} chunks (${bareRuns[0].records} records), median of ${ROUNDS}:`);
    console.log(`  agent panel, send to final paint           ${fmt(pTotal).padStart(12)}`);
    console.log(`  bare fetch reading the same stream          ${fmt(bTotal).padStart(12)}   ratio ${(pTotal / bTotal).toFixed(2)}x (goal <= 1.2x)`);
    console.log(`  ratio by round (each turn beside the fetch after it)   ${panelRuns.map((r, i) => (r.total / bareRuns[i].total).toFixed(2)).join('  ')}`);
    // Main-thread CPU is what the panel adds to the reading, and it moves less than wall time when the machine is shared.
    console.log(`  main-thread CPU, panel turn beside bare fetch   ${median(panelRuns.map((r) => r.mainCpu)).toFixed(0)} ms beside ${median(bareRuns.map((r) => r.mainCpu)).toFixed(0)} ms (by round: ${panelRuns.map((r, i) => `${r.mainCpu.toFixed(0)}/${bareRuns[i].mainCpu.toFixed(0)}`).join('  ')})`);
    console.log(`  renders per second                          ${median(panelRuns.map((r) => r.rendersPerSecond)).toFixed(1).padStart(9)}      animation frames per second ${median(panelRuns.map((r) => r.framesPerSecond)).toFixed(1)}`);
    console.log(`  most renders in one frame while streaming   ${String(Math.max(...panelRuns.map((r) => r.mostInFrame))).padStart(9)}      (goal <= 1)`);
    console.log(`  frames waited for the end to show           ${panelRuns.map((r) => r.extraFrames).join(', ').padStart(9)}      (after the turn ended and one frame)`);
    // Wall time by stage, from the send to the final paint (medians): a frame that
    // showed new text is its script, style and layout up to the layout that grew the transcript,
    // then what follows until a timer set in the frame runs (the app's scroll, paint, and any task
    // the engine runs before that timer, stream reads included); the rest is reading the stream,
    // other tasks and waiting.
    const stage = (f) => median(panelRuns.map((r) => f(r.stages)));
    console.log(`  frames showing new text                     ${String(stage((s) => s.grew)).padStart(9)}      to their layout ${fmt(stage((s) => s.toLayout))} (their script ${fmt(stage((s) => s.scripted))}), after it until a timer set in the frame ${fmt(stage((s) => s.afterLayout))}`);
    console.log(`  other frames                                ${String(stage((s) => s.others)).padStart(9)}      ${fmt(stage((s) => s.otherFrames))}; outside frames (reading, other tasks, waiting) ${fmt(stage((s) => s.outside))}`);
    // The turn's parts beside the bare fetch's: what comes before the stream (the question shown,
    // the engine asked for, the conversation opened), the stream itself, and after it.
    const part = (f) => {
      const values = panelRuns.map(f).filter(Number.isFinite);
      return values.length ? fmt(median(values)) : 'n/a';
    };
    const heard = panelRuns.every((r) => r.inWorker) ? 'as the page heard it from the worker reading it' : 'as the page\'s timeline holds it';
    console.log(`  from the send: the turn's request        ${part((r) => r.asked).padStart(12)}, its reply's head ${part((r) => r.replied)}   (bare fetch: its head ${fmt(median(bareRuns.map((r) => r.replied)))} after its start)`);
    console.log(`  the stream, its head to its end          ${part((r) => r.streamed).padStart(12)}   bare fetch ${fmt(median(bareRuns.map((r) => r.total - r.replied)))}   (${heard})`);
    console.log(`  its end to final paint                   ${part((r) => r.tail).padStart(12)}`);
    console.log(`  long tasks over 50 ms (all rounds)          ${String(allLong.length).padStart(9)}      longest ${fmt(Math.max(0, ...allLong.map((t) => t.duration)))}`);

    // OSKEL_BENCH_ONLY=stream: the figures above only, for many paired runs of two builds.
    if (process.env.OSKEL_BENCH_ONLY === 'stream') return;
    // Hostile text beside prose of the same length, both in 30 pieces.
    const hostileRuns = [];
    const proseRuns = [];
    for (let round = 0; round < ROUNDS; round++) {
      hostileRuns.push(await measureTurn(`bench-hostile round ${round}`));
      proseRuns.push(await measureTurn(`bench-prose round ${round}`));
    }
    const describeLong = (runs) => {
      const all = runs.flatMap((r) => r.longTasks);
      return `${String(all.length).padStart(9)}      longest ${fmt(Math.max(0, ...all.map((t) => t.duration)))}`;
    };
    console.log(`100 KB answer of "[^" and "[x" in ${HOSTILE_PIECES} pieces, median of ${ROUNDS}:`);
    console.log(`  send to final paint                         ${fmt(median(hostileRuns.map((r) => r.total))).padStart(12)}   prose of the same length ${fmt(median(proseRuns.map((r) => r.total)))}`);
    console.log(`  long tasks over 50 ms (all rounds)          ${describeLong(hostileRuns)}   (goal: none)`);
    console.log(`  the same for the prose (anchor)             ${describeLong(proseRuns)}`);

    // Grounded in the Library: markers become chips while the answer streams.
    await openSection('references');
    // The same citing answer to a question none of the library's words match: nothing grounds it
    // and its markers stay text. Beside the grounded one, in the same panel: what the chips add.
    const markerTextRuns = [];
    for (let round = 0; round < ROUNDS; round++) markerTextRuns.push(await measureTurn(`bench-cited-100k round ${round}`, { chips: false }));
    const citedRuns = [];
    const citedBareRuns = [];
    const groundedHostileRuns = [];
    for (let round = 0; round < ROUNDS; round++) {
      citedRuns.push(await measureTurn(`What effect did the trial find on sleep? bench-cited-100k round ${round}`, { chips: true }));
      citedBareRuns.push(await bareFetch(`bench-cited-bare-${round}`, 'bench-cited-100k bare'));
      groundedHostileRuns.push(await measureTurn(`What effect did the trial find on sleep? bench-hostile round ${round}`));
    }
    console.log(`grounded in the Library (chips while streaming), median of ${ROUNDS}:`);
    const cTotal = median(citedRuns.map((r) => r.total));
    const cBare = median(citedBareRuns.map((r) => r.total));
    console.log(`  100 KB citing answer, send to final paint  ${fmt(cTotal).padStart(12)}   ratio to the bare fetch above ${(cTotal / bTotal).toFixed(2)}x`);
    console.log(`  bare fetch reading the citing stream        ${fmt(cBare).padStart(12)}   ratio ${(cTotal / cBare).toFixed(2)}x (goal <= 1.2x)`);
    console.log(`  ratio by round (each turn beside the fetch after it)   ${citedRuns.map((r, i) => (r.total / citedBareRuns[i].total).toFixed(2)).join('  ')}`);
    console.log(`  the same answer ungrounded (markers as text) ${fmt(median(markerTextRuns.map((r) => r.total))).padStart(11)}   ratio ${(median(markerTextRuns.map((r) => r.total)) / cBare).toFixed(2)}x; main-thread CPU ${median(markerTextRuns.map((r) => r.mainCpu)).toFixed(0)} ms beside ${median(citedRuns.map((r) => r.mainCpu)).toFixed(0)} ms with chips`);
    console.log(`  most renders in one frame while streaming   ${String(Math.max(...citedRuns.map((r) => r.mostInFrame))).padStart(9)}      (goal <= 1)`);
    console.log(`  long tasks over 50 ms (all rounds)          ${describeLong(citedRuns)}`);
    const perRound = (runs, f) => runs.map(f).join('  ');
    console.log(`  citing answer, main-thread CPU by round     ${perRound(citedRuns, (r) => `${r.mainCpu.toFixed(0)}`)} ms   wall ${perRound(citedRuns, (r) => r.wall.toFixed(0))} ms`);
    console.log(`  citing answer, JS heap after GC by round    ${perRound(citedRuns, (r) => (Number.isNaN(r.heap) ? 'n/a' : r.heap.toFixed(1)))} MB`);

    console.log(`  hostile answer, send to final paint         ${fmt(median(groundedHostileRuns.map((r) => r.total))).padStart(12)}`);
    console.log(`  hostile answer, long tasks over 50 ms       ${describeLong(groundedHostileRuns)}   (goal: none)`);

    // One chat that goes on: its local copy is saved at each turn's start and end.
    await openSection('plan');
    const chatRuns = [];
    for (let turn = 0; turn < CHAT_TURNS; turn++) chatRuns.push(await measureTurn(`bench-100k turn ${turn}`, { newChat: turn === 0 }));
    console.log(`one chat of ${CHAT_TURNS} turns of 100 KB answers, local storage writes by turn:`);
    console.log(`  characters written                          ${perRound(chatRuns, (r) => `${Math.round(r.storage.chars / 1000)}k`)}`);
    console.log(`  time in setItem                             ${perRound(chatRuns, (r) => r.storage.ms.toFixed(0))} ms`);
    console.log(`  send to final paint                         ${perRound(chatRuns, (r) => r.total.toFixed(0))} ms`);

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
  })();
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

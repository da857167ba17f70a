// Where a streaming agent answer's time goes in WebKitGTK, by WebKit's own account: the page's
// inspector records its timeline while the 100 KB answer of agent_bench.mjs streams into the
// panel, and the records are summed by kind (style recalculation, layout, paint, script, ...),
// each record's own time without its children's; the longest records are listed with their parts.
// WebKitGTK's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER) cannot serve a browser under
// WebDriver, so the page is opened twice: once under WebDriver, which registers it with the
// harness and is then left on a blank page, and once in a MiniBrowser of its own with the
// inspector on, holding the first one's cookie (so its bindings reach the harness) and driven
// through the inspector. Recording costs time of its own: the sums are for comparing kinds and
// builds, not speed figures, which come from agent_bench.mjs.
//   OSKEL_E2E_ENGINE=webkit node bench/agent_timeline.mjs [rounds]
// OSKEL_BENCH_PAGE_DIR measures another build of the page; OSKEL_TIMELINE_DUMP=<file> keeps the raw
// records; OSKEL_TIMELINE_DETAIL=1 lists each round's longest records; OSKEL_TIMELINE_PROFILE=1 adds
// the script profiler's samples, summed by the function on top (own) and by every function on the
// stack (total), or OSKEL_TIMELINE_PROFILE=<name> only the samples with that function on the stack:
// build the page with `npx vite build --minify false` for its functions' names.
import { spawn } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { benchAnswer } from './agent_answer.mjs';
import { harnessMissing, launchBrowser, openPage, PAGE_DIR, ROOT, serveStatic, startHarness } from '../tests/e2e/web/harness.mjs';
import { PAGE_COOKIE } from '../tests/e2e/web/webkit.mjs';

if (process.env.OSKEL_E2E_ENGINE !== 'webkit') {
  console.error('agent timeline: WebKitGTK only (OSKEL_E2E_ENGINE=webkit)');
  process.exit(1);
}
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
const WebSocket = createRequire(join(ROOT, 'renderer/package.json'))('ws');

const ROUNDS = Number(process.argv[2] ?? 3);
const ANSWER_CHARS = 100_000;
const CHUNKS = 20_000;
const FRAME_MS = 1000 / 60;

const missing = harnessMissing();
if (missing) {
  console.error(`agent timeline cannot run: ${missing}`);
  process.exit(1);
}

// The answer of agent_bench.mjs.
const answer = benchAnswer(ANSWER_CHARS);
mkdirSync(join(ROOT, 'out'), { recursive: true });
const scriptPath = join(ROOT, 'out', 'agent-timeline-script.json');
writeFileSync(
  scriptPath,
  JSON.stringify({
    rules: [
      { match: { conversation_prefix: 'title-' }, steps: [{ final: 'Bench' }] },
      { match: { prompt_contains: 'bench-100k' }, steps: [{ text: answer, chunks: CHUNKS }, { final: answer }] },
    ],
  }),
);

/**
 * The page's inspector: its targets behind the page's socket, messages to the current one. A
 * navigation that moves the page to another process commits a new target, which is then used.
 */
class Inspector {
  static async connect(port) {
    let list = '';
    for (let i = 0; i < 100 && !list.includes('/socket/'); i++) {
      list = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.text(), () => '');
      if (!list.includes('/socket/')) await new Promise((r) => setTimeout(r, 100));
    }
    const paths = [...list.matchAll(/\/socket\/\d+\/\d+\/WebPage/g)].map((m) => m[0]);
    if (paths.length !== 1) throw new Error(`expected one inspectable page, found ${paths.length}: ${list.slice(0, 300)}`);
    const ws = new WebSocket(`ws://127.0.0.1:${port}${paths[0]}`);
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    const inspector = new Inspector(ws);
    for (let i = 0; i < 100 && !inspector.target; i++) await new Promise((r) => setTimeout(r, 50));
    if (!inspector.target) throw new Error('the inspector announced no page target');
    return inspector;
  }
  constructor(ws) {
    this.ws = ws;
    this.next = 0;
    this.pending = new Map();
    this.listeners = new Map();
    ws.on('message', (data) => this.receive(JSON.parse(String(data))));
  }
  receive(m) {
    if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page') this.target ??= m.params.targetInfo.targetId;
    else if (m.method === 'Target.didCommitProvisionalTarget') this.target = m.params.newTargetId;
    else if (m.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(m.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        if (inner.error) waiter.reject(new Error(`${waiter.method}: ${inner.error.message}`));
        else waiter.resolve(inner.result);
      } else this.listeners.get(inner.method)?.(inner.params);
    } else if (m.error) console.error(`inspector: ${m.error.message}`);
  }
  on(method, fn) {
    this.listeners.set(method, fn);
  }
  send(method, params = {}) {
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: this.target, message: JSON.stringify({ id, method, params }) } }));
    });
  }
  /** The value of `expression` in the page; a promise's is awaited. */
  async evaluate(expression) {
    const { result, wasThrown } = await this.send('Runtime.evaluate', { expression, returnByValue: true });
    if (wasThrown) throw new Error(`in the page: ${result.description ?? JSON.stringify(result)}`);
    if (result.subtype !== 'promise' && result.className !== 'Promise') return result.value;
    throw new Error('evaluate: return a value, not a promise');
  }
  /** Waits until `expression` is true in the page. */
  async waitFor(expression, what, timeout = 90_000) {
    for (const t0 = Date.now(); !(await this.evaluate(expression).catch(() => false)); ) {
      if (Date.now() - t0 > timeout) {
        const state = await this.evaluate('JSON.stringify({ url: location.href, cookie: document.cookie, status: document.querySelector("[data-engine-status]")?.getAttribute("data-engine-status"), text: document.body?.innerText.slice(0, 300) })').catch(String);
        throw new Error(`timed out waiting for ${what}; the page: ${state}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  close() {
    this.ws.close();
  }
}

const ms = (record) => (record.endTime - record.startTime) * 1000;
/** A record's own time, without its children's, by kind, added into `into`; script calls by name. */
function selfTimes(record, into) {
  const own = ms(record) - (record.children ?? []).reduce((n, c) => n + (Number.isFinite(c.endTime) ? ms(c) : 0), 0);
  const kind = record.type === 'RenderingFrame' ? `RenderingFrame (${record.data?.name ?? '?'}), untraced` : record.type;
  if (Number.isFinite(own)) into.set(kind, (into.get(kind) ?? 0) + own);
  for (const c of record.children ?? []) selfTimes(c, into);
  return into;
}
const fmt = (n) => n.toFixed(1).padStart(8);
/** Style and layout own time under a script record (`inScript`), where script forced them. */
function forcedIn(record, inScript) {
  const here = inScript && (record.type === 'RecalculateStyles' || record.type === 'Layout');
  const scriptHere = inScript || ['FunctionCall', 'EvaluateScript', 'TimerFire', 'EventDispatch', 'FireAnimationFrame', 'ObserverCallback'].includes(record.type);
  let own = 0;
  if (here) own = ms(record) - (record.children ?? []).reduce((n, c) => n + (Number.isFinite(c.endTime) ? ms(c) : 0), 0);
  return (Number.isFinite(own) ? own : 0) + (record.children ?? []).reduce((n, c) => n + forcedIn(c, scriptHere), 0);
}

const server = await serveStatic(process.env.OSKEL_BENCH_PAGE_DIR ?? PAGE_DIR);
const browser = await launchBrowser();
const harness = await startHarness({ env: { OSKEL_STANDIN_AGENT_SCRIPT: scriptPath } });
let inspector;
let inspected;
try {
  // Registered with the harness under WebDriver, then idle on a blank page.
  const { page } = await openPage(browser, harness, server.url);
  await page.goto(`${server.url}/__oskel_e2e/blank`);
  const inspectorPort = await freePort();
  inspected = spawn(MINIBROWSER, [`${server.url}/__oskel_e2e/blank`], {
    env: { ...process.env, DISPLAY: browser.context._display, LIBGL_ALWAYS_SOFTWARE: '1', GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: 'ignore',
  });
  inspector = await Inspector.connect(inspectorPort);
  const records = [];
  inspector.on('Timeline.eventRecorded', ({ record }) => records.push(record));
  await inspector.waitFor(`location.href === ${JSON.stringify(`${server.url}/__oskel_e2e/blank`)} && document.readyState === 'complete'`, 'the blank page');
  await inspector.evaluate(`document.cookie = ${JSON.stringify(`${PAGE_COOKIE}=${page._id}; path=/`)}; true`);
  if (!(await inspector.evaluate('document.cookie')).includes(page._id)) throw new Error('the inspected browser took no cookie');
  // The inspector's clock starts with this load, if its page domain is on.
  await inspector.send('Page.enable');
  await inspector.send('Page.navigate', { url: server.url });
  harness.onEvent((event, payload) => inspector.evaluate(`window.__oskelDeliver?.(${JSON.stringify(event)}, ${JSON.stringify(payload)}); true`).catch(() => {}));
  await inspector.waitFor(`document.querySelector('[data-engine-status]')?.getAttribute('data-engine-status') === 'ready'`, 'the engine');
  await harness.emit('menu:command', 'nav-plan');
  await inspector.waitFor(`!!document.querySelector('.tab-body:not([hidden]) .section-body:not([hidden]) .section-center[data-section="plan"]')`, 'the plan section');
  await inspector.evaluate(`{ const t = document.querySelector('.ai-toggle'); if (t.getAttribute('aria-pressed') !== 'true') t.click(); true }`);
  const PANEL = `document.querySelector('[data-testid="agent-panel"][data-scope="plan"]')`;
  await inspector.waitFor(`!!${PANEL}`, 'the agent panel');
  await inspector.send('Timeline.enable');
  const PROFILE = !!process.env.OSKEL_TIMELINE_PROFILE;
  await inspector.send('Timeline.setInstruments', { instruments: ['Timeline'] });
  let samples = null;
  inspector.on('ScriptProfiler.trackingComplete', (params) => (samples = params.samples?.stackTraces ?? []));
  const profiles = [];
  const all = [];
  for (let round = 0; round < ROUNDS; round++) {
    await inspector.evaluate(`[...${PANEL}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New chat').click(); true`);
    await inspector.waitFor(`!${PANEL}.querySelector('[data-role="assistant"]')`, 'a new chat');
    // A controlled textarea takes a value through its prototype's setter and an input event.
    await inspector.evaluate(`{
      const input = ${PANEL}.querySelector('textarea[aria-label="Message"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, ${JSON.stringify(`bench-100k round ${round}`)});
      input.dispatchEvent(new Event('input', { bubbles: true }));
      true }`);
    records.length = 0;
    if (PROFILE) await inspector.send('ScriptProfiler.startTracking', { includeSamples: true });
    await inspector.send('Timeline.start', { maxCallStackDepth: 1 });
    const t0 = Date.now();
    await inspector.evaluate(`${PANEL}.querySelector('textarea[aria-label="Message"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); true`);
    // The turn's end: Stop gave way to Send with the whole answer shown.
    await inspector.waitFor(
      `(() => { const root = ${PANEL}; const answers = root.querySelectorAll('[data-role="assistant"]');
        return !root.querySelector('.agent-toolbar .kit-button-secondary') && answers.length > 0 && answers[answers.length - 1].textContent.length >= ${ANSWER_CHARS * 0.9}; })()`,
      'the answer',
      120_000,
    );
    const wall = Date.now() - t0;
    // Its last frames and the records still on their way.
    await new Promise((r) => setTimeout(r, 300));
    samples = null;
    await inspector.send('Timeline.stop');
    if (PROFILE) await inspector.send('ScriptProfiler.stopTracking');
    for (let i = 0; i < 50 && PROFILE && samples === null; i++) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 300));
    if (PROFILE) profiles.push(samples ?? []);
    all.push({ wall, records: [...records] });
  }
  if (process.env.OSKEL_TIMELINE_DUMP) writeFileSync(process.env.OSKEL_TIMELINE_DUMP, JSON.stringify(all));

  console.log(`WebKitGTK timeline of the 100 KB answer in ${CHUNKS} chunks, ${ROUNDS} rounds (recording on: slower than agent_bench)`);
  // Own times by group, per round: script, style, layout, paint and composite, and the rest of
  // each frame that no record of its own accounts for.
  const GROUPS = {
    script: ['FunctionCall', 'EvaluateScript', 'TimerFire', 'EventDispatch', 'FireAnimationFrame', 'ObserverCallback'],
    style: ['RecalculateStyles'],
    layout: ['Layout'],
    paint: ['Paint', 'Composite'],
  };
  const rows = all.map(({ wall, records: recs }) => {
    const kinds = new Map();
    for (const r of recs) selfTimes(r, kinds);
    const row = { wall, frames: recs.filter((r) => r.type === 'RenderingFrame' && ms(r) > FRAME_MS).length, kinds };
    let grouped = 0;
    for (const [group, names] of Object.entries(GROUPS)) grouped += row[group] = names.reduce((n, k) => n + (kinds.get(k) ?? 0), 0);
    row.untraced = [...kinds.values()].reduce((a, b) => a + b, 0) - grouped;
    // Style and layout outside the rendering update: forced by script (scroll and resize handlers included).
    row.forced = recs.reduce((n, r) => n + forcedIn(r, false), 0);
    // Layers painted: one paint record each. A count, not a time: it holds on a busy machine.
    const painted = recs.filter((r) => r.type === 'RenderingFrame').map((r) => r.children.filter((c) => c.type === 'Paint').length);
    row.layers = Math.max(0, ...painted);
    row.paintFrames = painted.filter((n) => n > 0).length;
    return row;
  });
  const columns = ['wall', 'script', 'style', 'layout', 'forced', 'paint', 'untraced', 'frames', 'layers'];
  const counts = ['frames', 'layers'];
  console.log(
    `  ${'round'.padEnd(7)}${columns.map((c) => c.padStart(9)).join('')}   (ms; forced: style and layout run from script; frames: over ${FRAME_MS.toFixed(1)} ms; layers: the most painted in one frame)`,
  );
  rows.forEach((row, i) => console.log(`  ${String(i).padEnd(7)}${columns.map((c) => (counts.includes(c) ? String(row[c]) : row[c].toFixed(0)).padStart(9)).join('')}   (${row.paintFrames} frames painted)`));
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`  ${'median'.padEnd(7)}${columns.map((c) => median(rows.map((r) => r[c])).toFixed(0).padStart(9)).join('')}`);
  if (process.env.OSKEL_TIMELINE_DETAIL) {
    for (const [round, { records: recs }] of all.entries()) {
      console.log(`round ${round}, longest records with their parts (own time):`);
      for (const f of [...recs].sort((a, b) => ms(b) - ms(a)).slice(0, 8)) {
        const parts = [...selfTimes(f, new Map())].filter(([, t]) => t >= 0.5).sort((a, b) => b[1] - a[1]);
        console.log(`  ${fmt(ms(f))} ms at ${((f.startTime - recs[0].startTime) * 1000).toFixed(0)} ms: ${parts.map(([k, t]) => `${k} ${t.toFixed(1)}`).join(', ')}`);
      }
    }
  }
  for (const [round, traces] of profiles.entries()) {
    // Each sample counts once per function however deep it recurses.
    const own = new Map();
    const total = new Map();
    const nameOf = (f) => `${f.name || '(anonymous)'} ${(f.url ?? '').split('/').pop()}:${f.line}`;
    const under = process.env.OSKEL_TIMELINE_PROFILE;
    for (const { stackFrames: frames } of traces) {
      if (!frames?.length || (under !== '1' && !frames.some((f) => f.name === under))) continue;
      own.set(nameOf(frames[0]), (own.get(nameOf(frames[0])) ?? 0) + 1);
      for (const name of new Set(frames.map(nameOf))) total.set(name, (total.get(name) ?? 0) + 1);
    }
    const top = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, 25);
    console.log(`round ${round}, ${traces.length} script samples, ${[...own.values()].reduce((a, b) => a + b, 0)} counted; own:`);
    for (const [name, n] of top(own)) console.log(`  ${String(n).padStart(6)}  ${name}`);
    console.log('  total:');
    for (const [name, n] of top(total)) console.log(`  ${String(n).padStart(6)}  ${name}`);
  }
} catch (error) {
  console.error('agent timeline failed:', error);
  process.exitCode = 1;
} finally {
  inspector?.close();
  inspected?.kill();
  await browser.close();
  await harness.stop();
  setTimeout(() => process.exit(), 2000).unref();
  await server.close();
}

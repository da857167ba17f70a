// Version history and live-session figures, each beside a reference measured in the same run:
//   parseVersionDiff on a 100,000-line diff beside a bare line split of the same text;
//   a keystroke in a 1 MB shared file holding 30 shared versions (with the panel's re-read)
//     beside a keystroke in a bare Y.Text of the same size;
//   update latency (p50, p95) through each relay, the local one and the Worker under
//     `wrangler dev`: two clients at about 200 updates a second, and 10 peers × 1,000 updates,
//     beside a raw WebSocket round trip to a bare echo server;
//   10,000 offline operations per side converging after the server comes back beside
//     merging the same two states in memory;
//   summaries of 50 versions × 20 files through the harness's real git, one per core (up to 8) at a time
//     (as the front end asks) beside all 50 at once.
// The front end's own modules are loaded through Vite. Prints figures only.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
import { harnessMissing, ROOT, startHarness } from '../tests/e2e/web/harness.mjs';

const RENDERER = join(ROOT, 'renderer');
const require = createRequire(join(RENDERER, 'package.json'));
const vite = await import(pathToFileURL(require.resolve('vite')).href);
const server = await vite.createServer({ root: RENDERER, configFile: false, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
const load = (path) => server.ssrLoadModule(path);
// The room's peers use the CommonJS builds, one copy of yjs among them (the modules Vite loads
// have their own, used only for the parser and the typing figure).
const Y = require('yjs');
const { WebSocket, WebSocketServer } = require('ws');
const Provider = require('y-partykit/provider').default;
const { parseVersionDiff, createLimiter, SUMMARY_CONCURRENCY } = await load('/src/bridge/versions/index.ts');
const { CollabController } = await load('/src/workspace/collab/collabController.ts');

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), p99: at(0.99) };
};
const ms = (x) => `${x.toFixed(2)} ms`.padStart(11);
const row = (label, st) => console.log(`  ${label.padEnd(58)} median ${ms(st.median)}   p95 ${ms(st.p95)}   (n=${st.n})`);
const once = (label, value, ref, refLabel) => console.log(`  ${label.padEnd(58)} ${ms(value)}   ${refLabel} ${ms(ref)}   ratio ${(value / ref).toFixed(2)}`);
const sleep = (t) => new Promise((r) => setTimeout(r, t));
const waitFor = async (predicate) => {
  while (!predicate()) await sleep(2);
};
const time = (fn) => {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
};
const best = (n, fn) => Math.min(...Array.from({ length: n }, () => time(fn)));

console.log(`cores: ${cpus().length}`);
// Every provider adds an exit listener.
process.setMaxListeners(50);

// --- parseVersionDiff ----------------------------------------------------------------------------
{
  const lines = [];
  for (let f = 0; lines.length < 100_000; f++) {
    lines.push(`diff --git a/part${f}.tex b/part${f}.tex`, 'index 1111111..2222222 100644', `--- a/part${f}.tex`, `+++ b/part${f}.tex`, '@@ -1,60 +1,60 @@');
    for (let i = 0; i < 20; i++) lines.push(` context line ${i} of the section`, `--- removed comment ${i}`, `+++ added line ${i} with \\cite{x}`);
  }
  const text = lines.join('\n');
  let files = 0;
  const parse = best(5, () => (files = parseVersionDiff(text).length));
  const split = best(5, () => {
    let n = 0;
    for (const l of text.split('\n')) if (l[0] === '+') n++;
    return n;
  });
  console.log(`parseVersionDiff, ${lines.length.toLocaleString()} lines, ${files} files`);
  once('parse (best of 5)', parse, split, 'line split');
}

// --- typing in a 1 MB shared file with 30 shared versions ---------------------------------------
{
  const base = Array.from({ length: 16_000 }, (_, i) => `Line ${i} of the manuscript with some words in it.`).join('\n').slice(0, 1_000_000);
  const controller = new CollabController({
    root: () => '/bench/paper',
    displayName: () => 'Bench',
    bridge: () => undefined,
    serverAddress: () => '',
    connect: () => {
      throw new Error('local only');
    },
    flushDelayMs: 60_000,
  });
  controller.start();
  const session = controller.state.session;
  const shared = session.openFile('main.tex', base);
  for (let i = 0; i < 30; i++) {
    shared.insert((i * 7919) % shared.length, `edit ${i} `);
    session.addLabel(`v${i}`, 'Bench');
  }
  let reads = 0;
  controller.subscribe(() => {
    // What the panel does on every change: re-read labels and the file's comments.
    reads += session.listLabels().length + session.listComments('main.tex').length;
  });
  const bare = new session.doc.constructor().getText('main');
  bare.insert(0, base);
  const keys = (text) => Array.from({ length: 2000 }, (_, i) => time(() => text.insert((i * 104_729) % text.length, 'x')));
  const sharedKeys = keys(shared);
  const bareKeys = keys(bare);
  console.log(`keystroke in a 1 MB file (${session.listLabels().length} shared versions, ${(Y.encodeStateAsUpdate(session.doc).length / 1e6).toFixed(1)} MB document)`);
  row('shared file with versions, panel re-read', stats(sharedKeys));
  row('bare Y.Text (reference)', stats(bareKeys));
  controller.teardown();
  void reads;
}

// --- the room server ----------------------------------------------------------------------------
async function startRoomServer(port = 0) {
  const child = spawn(process.execPath, [join(ROOT, 'tools/room-server/room-server.mjs'), '--port', String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const bound = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (l) => {
      const m = /^listening on .*:(\d+)$/.exec(l);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`room server exited ${code}`)));
  });
  return {
    port: bound,
    stop: () =>
      new Promise((r) => {
        child.once('exit', r);
        child.kill('SIGTERM');
      }),
  };
}
const peer = (port, room) => {
  const doc = new Y.Doc();
  const provider = new Provider(`127.0.0.1:${port}`, room, doc, { party: 'collab', params: { t: 'bench' }, WebSocketPolyfill: WebSocket, disableBc: true });
  return { doc, provider, text: doc.getText('main') };
};

/** Latency of every update from the moment it is made to each other peer seeing it. */
async function updateLatency(port, room, peerCount, rounds, intervalMs, senders = peerCount) {
  const peers = Array.from({ length: peerCount }, () => peer(port, room));
  await waitFor(() => peers.every((p) => p.provider.synced));
  const latencies = [];
  const sentAt = new Map();
  for (const p of peers)
    p.doc.getMap('marks').observe((event) => {
      if (event.transaction.local) return;
      for (const key of event.keysChanged) {
        const t0 = sentAt.get(key);
        if (t0 !== undefined) latencies.push(performance.now() - t0);
      }
    });
  // Each round's updates go out on a fixed schedule, so the rate holds however long a send takes.
  const start = performance.now();
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < senders; i++) {
      const key = `${i}:${round}`;
      sentAt.set(key, performance.now());
      peers[i].doc.getMap('marks').set(key, round);
    }
    const next = start + (round + 1) * intervalMs;
    await sleep(Math.max(0, next - performance.now()));
  }
  const rate = (rounds * senders) / ((performance.now() - start) / 1000);
  await waitFor(() => latencies.length >= rounds * senders * (peerCount - 1));
  peers.forEach((p) => {
    p.provider.destroy();
    p.provider.awareness.destroy();
  });
  return { st: stats(latencies), rate };
}

async function echoRoundTrips(count) {
  const echo = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  echo.on('connection', (ws) => ws.on('message', (m) => ws.send(m)));
  await new Promise((r) => echo.once('listening', r));
  const ws = new WebSocket(`ws://127.0.0.1:${echo.address().port}`);
  await new Promise((r) => ws.once('open', r));
  const rtts = [];
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    ws.send(new Uint8Array(16));
    await new Promise((r) => ws.once('message', r));
    rtts.push(performance.now() - t0);
  }
  ws.close();
  echo.close();
  return stats(rtts);
}

const latencyRow = (label, { st, rate }) => console.log(`  ${label.padEnd(58)} p50 ${ms(st.median)}   p95 ${ms(st.p95)}   p99 ${ms(st.p99)}   (n=${st.n}, ${Math.round(rate)} updates/s)`);

// Each relay: the local one, and the Worker under `wrangler dev` on this machine.
{
  const { startServer, startWorker } = await import('../tests/room-server/roomServer.mjs');
  const relays = [['local relay', startServer]];
  if (existsSync(join(ROOT, 'tools/room-server/node_modules/wrangler'))) relays.push(['Worker under wrangler dev', startWorker]);
  else console.log('Worker relay not measured: its packages are not installed (cd tools/room-server && npm ci)');
  console.log('update latency through each relay, beside a raw WebSocket round trip to a bare echo server');
  for (const [name, start] of relays) {
    const relay = await start();
    try {
      // Two clients, one typing at about 200 updates a second for 10 s.
      latencyRow(`${name}: 2 clients, 200 updates/s`, await updateLatency(relay.port, 'kivo-bench-two', 2, 2000, 5, 1));
      // Ten peers each making 1,000 updates, about 2,000 a second in all, each seen by the 9 others.
      latencyRow(`${name}: 10 peers × 1,000 updates`, await updateLatency(relay.port, 'kivo-bench-ten', 10, 1000, 5));
    } finally {
      await relay.stop();
    }
  }
  row('raw WebSocket round trip to a bare echo server (reference)', await echoRoundTrips(2000));
}

{
  const room = await startRoomServer();
  // --- offline edits converging after the server returns ---------------------------------------
  const a = peer(room.port, 'kivo-offline');
  const b = peer(room.port, 'kivo-offline');
  await waitFor(() => a.provider.synced && b.provider.synced);
  a.text.insert(0, 'start\n');
  await waitFor(() => b.text.length === 6);
  const port = room.port;
  await room.stop();
  await waitFor(() => !a.provider.wsconnected && !b.provider.wsconnected);
  for (let i = 0; i < 10_000; i++) {
    a.text.insert((i * 31) % (a.text.length + 1), 'a');
    b.text.insert((i * 17) % (b.text.length + 1), 'b');
  }
  const stateA = Y.encodeStateAsUpdate(a.doc);
  const stateB = Y.encodeStateAsUpdate(b.doc);
  const t0 = performance.now();
  const again = await startRoomServer(port);
  await waitFor(() => a.text.length === 20_006 && b.text.length === 20_006 && a.text.toString() === b.text.toString());
  const converge = performance.now() - t0;
  const merge = best(3, () => {
    const d = new Y.Doc();
    Y.applyUpdate(d, stateA);
    Y.applyUpdate(d, stateB);
  });
  console.log('10,000 offline operations per side, then the server restarts');
  once('restart → both converged', converge, merge, 'in-memory merge');
  a.provider.destroy();
  b.provider.destroy();
  await again.stop();
}

// --- summaries of 50 versions × 20 files ---------------------------------------------------------
{
  const missing = harnessMissing();
  if (missing) {
    console.log(`summaries skipped: ${missing}`);
  } else {
    const dir = mkdtempSync(join(tmpdir(), 'oskel-collab-bench-'));
    const root = join(dir, 'paper');
    const harness = await startHarness();
    try {
      mkdirSync(root);
      await harness.answerNextDialog(root);
      await harness.invoke('project_open_root', { root });
      const write = (v) => {
        for (let f = 0; f < 20; f++) writeFileSync(join(root, `sec${f}.tex`), `\\section{${f}}\n${'text line\n'.repeat(40)}version ${v}\n`);
      };
      const hashes = [];
      for (let v = 0; v < 50; v++) {
        write(v);
        hashes.push((await harness.invoke('project_save_version', { root, label: `v${v}` })).version.hash);
      }
      const diff = (hash) => harness.invoke('project_version_diff', { root, hash }).then((text) => parseVersionDiff(text));
      const all = async (run) => {
        const t = performance.now();
        await Promise.all(hashes.map((h) => run(() => diff(h))));
        return performance.now() - t;
      };
      const direct = (task) => task();
      const rounds = 3;
      const cappedTimes = [];
      const directTimes = [];
      for (let r = 0; r < rounds; r++) {
        cappedTimes.push(await all(createLimiter(SUMMARY_CONCURRENCY)));
        directTimes.push(await all(direct));
      }
      console.log(`summaries of 50 versions × 20 files (real git through the harness, best of ${rounds})`);
      once(`${SUMMARY_CONCURRENCY} at a time (as the front end asks)`, Math.min(...cappedTimes), Math.min(...directTimes), 'all at once');
    } finally {
      await harness.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }
}

await server.close();
process.exit(0);

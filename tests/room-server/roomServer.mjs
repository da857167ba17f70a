// The room relays as child processes, for the tests and benchmarks that need one: the local
// relay (tools/room-server/room-server.mjs) and the team relay (the Worker under `wrangler dev`).
// Both are started the same way and give the same handle: { kind, persists, port, host,
// upgrades(), stop(), restart() }.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const TOOLS = resolve(dirname(fileURLToPath(import.meta.url)), '../../tools/room-server');
const SERVER = join(TOOLS, 'room-server.mjs');
const WRANGLER = join(TOOLS, 'node_modules/wrangler/bin/wrangler.js');

/** Starts the local relay on a free port; resolves once it prints where it listens. */
export async function startServer(extraArgs = []) {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-room-'));
  const log = join(dir, 'upgrades.log');
  const launch = async (args) => {
    const child = spawn(process.execPath, [SERVER, '--port', '0', '--log', log, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    const port = await new Promise((resolvePort, reject) => {
      const lines = createInterface({ input: child.stdout });
      lines.on('line', (line) => {
        const m = /^listening on .*:(\d+)$/.exec(line);
        if (m) resolvePort(Number(m[1]));
      });
      child.once('exit', (code) => reject(new Error(`room server exited with ${code}`)));
    });
    return { child, port };
  };
  let { child, port } = await launch(extraArgs);
  const halt = async () => {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  };
  return {
    kind: 'local',
    persists: false,
    port,
    host: `127.0.0.1:${port}`,
    upgrades: () => readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    /** Stops it and starts it again on the same port, with nothing kept. */
    async restart() {
      await halt();
      ({ child } = await launch(['--port', String(port)]));
    },
    async stop() {
      await halt();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

// Nothing leaves the machine: no usage reports, no update check, no request metadata fetch.
const OFFLINE = { WRANGLER_SEND_METRICS: 'false', WRANGLER_HIDE_BANNER: 'true', CLOUDFLARE_CF_FETCH_ENABLED: 'false', CI: 'true' };

/**
 * Starts the team relay, the Worker under `wrangler dev` on 127.0.0.1, with its rooms stored
 * in a folder of its own; resolves once it answers.
 */
export async function startWorker() {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-worker-'));
  const port = await freePort();
  const lines = [];
  let child;
  const launch = async () => {
    const inspector = await freePort();
    child = spawn(
      process.execPath,
      [WRANGLER, 'dev', '--ip', '127.0.0.1', '--port', String(port), '--inspector-port', String(inspector), '--persist-to', join(dir, 'state'), '--show-interactive-dev-session=false', '--log-level', 'log'],
      { cwd: TOOLS, env: { ...process.env, ...OFFLINE, XDG_CONFIG_HOME: join(dir, 'config') }, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const exited = new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`wrangler dev exited with ${code}: ${lines.slice(-20).join('\n')}`))));
    for (const stream of [child.stdout, child.stderr]) createInterface({ input: stream }).on('line', (line) => lines.push(line));
    await Promise.race([exited, untilAnswers(port)]);
  };
  const halt = async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
  };
  await launch();
  return {
    kind: 'worker',
    persists: true,
    port,
    host: `127.0.0.1:${port}`,
    upgrades: () =>
      lines
        .map((l) => l.slice(l.indexOf('{')))
        .filter((l) => l.startsWith('{"time"'))
        .map((l) => JSON.parse(l))
        .filter((e) => e.event === 'upgrade'),
    log: () => lines.join('\n'),
    /** Stops it and starts it again on the same port, on the same stored rooms. */
    async restart() {
      await halt();
      await launch();
    },
    async stop() {
      await halt();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function untilAnswers(port) {
  for (let i = 0; ; i++) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/`);
      await res.arrayBuffer();
      return;
    } catch {
      if (i > 1200) throw new Error(`nothing answers on port ${port}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

/** The relays every relay test runs against. */
export const RELAYS = { local: () => startServer(), worker: () => startWorker() };

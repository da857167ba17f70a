// The room server as a child process, for the tests that need one.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const SERVER = resolve(dirname(fileURLToPath(import.meta.url)), '../../tools/room-server/room-server.mjs');

/** Starts the server on a free port; resolves once it prints where it listens. */
export async function startServer(extraArgs = []) {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-room-'));
  const log = join(dir, 'upgrades.log');
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--log', log, ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolvePort, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^listening on .*:(\d+)$/.exec(line);
      if (m) resolvePort(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`room server exited with ${code}`)));
  });
  return {
    port,
    host: `127.0.0.1:${port}`,
    upgrades: () => readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)),
    async stop() {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}


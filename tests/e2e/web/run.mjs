// Builds the page, the kit gallery and the workspace page, then runs every browser test with node's test runner.
// Usage: node tests/e2e/web/run.mjs [--no-build] [extra node --test arguments]
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const renderer = resolve(here, '../../../renderer');
const args = process.argv.slice(2);
const run = (cmd, cmdArgs, cwd) => {
  const result = spawnSync(cmd, cmdArgs, { cwd, stdio: 'inherit' });
  if (result.status !== 0) process.exit(result.status ?? 1);
};

if (!args.includes('--no-build')) {
  run('npm', ['run', 'build', '--silent'], renderer);
  run('npm', ['run', 'build:gallery', '--silent'], renderer);
  run('npx', ['vite', 'build', '--config', 'vite.workspace-page.config.ts', '--logLevel', 'error'], renderer);
}
const chosen = args.filter((a) => a.endsWith('.test.mjs')).map((f) => resolve(f));
const files = chosen.length ? chosen : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).map((f) => join(here, f));
const rest = args.filter((a) => a !== '--no-build' && !a.endsWith('.test.mjs'));
run(process.execPath, ['--test', '--test-concurrency=1', ...rest, ...files], here);

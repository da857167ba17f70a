// Builds the page, the kit gallery and the workspace page, then runs every browser test with node's
// test runner, in Chromium and in WebKitGTK (the engine of the application's window).
// Usage: node tests/e2e/web/run.mjs [--no-build] [--engine=chromium|webkit|both] [extra node --test arguments] [files]
// The engine defaults to OSKEL_E2E_ENGINE, else both.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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
const engineArg = args.find((a) => a.startsWith('--engine='))?.slice('--engine='.length) ?? process.env.OSKEL_E2E_ENGINE ?? 'both';
const engines = engineArg === 'both' ? ['chromium', 'webkit'] : [engineArg];
if (!engines.every((e) => e === 'chromium' || e === 'webkit')) throw new Error(`unknown engine ${engineArg}`);
const chosen = args.filter((a) => a.endsWith('.test.mjs')).map((f) => resolve(f));
const files = chosen.length ? chosen : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).map((f) => join(here, f));
const rest = args.filter((a) => a !== '--no-build' && !a.startsWith('--engine=') && !a.endsWith('.test.mjs'));

let failed = false;
for (const engine of engines) {
  console.log(`\n=== browser suites in ${engine === 'webkit' ? 'WebKitGTK' : 'Chromium'}`);
  const scratch = mkdtempSync(join(tmpdir(), 'oskel-e2e-outcomes-'));
  const outcomesFile = join(scratch, 'outcomes.jsonl');
  const result = spawnSync(
    process.execPath,
    ['--test', '--test-concurrency=1', '--test-reporter=spec', '--test-reporter-destination=stdout', `--test-reporter=${join(here, 'outcomes-reporter.mjs')}`, `--test-reporter-destination=${outcomesFile}`, ...rest, ...files],
    { cwd: here, stdio: 'inherit', env: { ...process.env, OSKEL_E2E_ENGINE: engine } },
  );
  const outcomes = readFileSync(outcomesFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  rmSync(scratch, { recursive: true, force: true });
  // Each file's result, as CI's log shows it.
  const byFile = new Map();
  for (const o of outcomes.filter((o) => !o.suite && o.file && o.name !== o.file)) {
    const f = byFile.get(o.file) ?? { pass: 0, fail: 0, skip: 0 };
    if (o.skip) f.skip++;
    else if (o.passed) f.pass++;
    else f.fail++;
    byFile.set(o.file, f);
  }
  const failures = outcomes.filter((o) => !o.passed && o.failureType !== 'subtestsFailed');
  console.log(`\n--- ${engine === 'webkit' ? 'WebKitGTK' : 'Chromium'}: each suite`);
  for (const [file, f] of [...byFile].sort()) {
    console.log(`${f.fail ? 'FAIL' : 'ok  '} ${file}: ${f.pass} passed, ${f.fail} failed${f.skip ? `, ${f.skip} skipped` : ''}`);
  }
  // The error's first line goes with the name: CI's summary may be all that is left of a run.
  const firstLine = (o) => (o.error ? `: ${o.error.split('\n').find((l) => l.trim()) ?? ''}`.slice(0, 240) : '');
  for (const o of failures) console.log(`FAILED: ${o.file}: ${o.name}${o.failureType ? ` (${o.failureType})` : ''}${firstLine(o)}`);
  if (failures.length || (result.status !== 0 && !outcomes.some((o) => !o.passed))) failed = true;
}
process.exit(failed ? 1 : 0);

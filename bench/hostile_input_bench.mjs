// Hostile-input figures against build/oskel-harness, each beside a reference measured in the
// same run:
//   the next command after a burst of 20 requests holding NUL bytes (goal: answered within 1 s),
//     beside the same command on a harness that saw no such burst;
//   a refusal of arguments nested 100,000 levels deep, beside an ordinary call of the same command.
// Prints figures only; nothing here passes or fails on a time.
import { cpus } from 'node:os';
import { performance } from 'node:perf_hooks';
import { harnessMissing, startHarness } from '../tests/e2e/web/harness.mjs';

const missing = harnessMissing();
if (missing) {
  console.log(`hostile input bench skipped: ${missing}`);
  process.exit(0);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95) };
};
const line = (label, st) =>
  `  ${label.padEnd(68)} median ${st.median.toFixed(2).padStart(8)} ms   p95 ${st.p95.toFixed(2).padStart(8)} ms   (n=${st.n})`;
const timed = async (fn) => {
  const t0 = performance.now();
  const reply = await fn();
  if (reply.ok === undefined) throw new Error(`no reply: ${JSON.stringify(reply)}`);
  return performance.now() - t0;
};

const NUL = '\u0000';
const ROUNDS = 15;

console.log(`cores: ${cpus().length}`);
const harness = await startHarness();
try {
  const burst = () =>
    Promise.all(
      Array.from({ length: 20 }, (_, i) =>
        i % 2 ? harness.call('project_create', { name: 'Paper', baseDir: `${harness.base}${NUL}/x` }) : harness.call('library_read_pdf', { path: `/etc/passwd${NUL}.pdf` }),
      ),
    );
  const plain = [];
  const afterBurst = [];
  for (let i = 0; i < ROUNDS; i++) {
    plain.push(await timed(() => harness.call('engine_state')));
    await burst();
    afterBurst.push(await timed(() => harness.call('engine_state')));
  }
  console.log(line('engine_state on a quiet harness (reference)', stats(plain)));
  console.log(line('engine_state right after 20 requests with NUL bytes (goal < 1000)', stats(afterBurst)));

  const deep = `{"junk":${'['.repeat(100_000)}${']'.repeat(100_000)}}`;
  const ordinary = [];
  const refused = [];
  for (let i = 0; i < ROUNDS; i++) {
    ordinary.push(await timed(() => harness.call('project_default_base_dir')));
    refused.push(await timed(() => harness.callWithArgsText('project_default_base_dir', deep)));
  }
  console.log(line('project_default_base_dir, ordinary arguments (reference)', stats(ordinary)));
  console.log(line('project_default_base_dir, arguments 100,000 levels deep (refused)', stats(refused)));
} finally {
  const code = await harness.stop();
  console.log(`  harness exit code after the hostile input: ${code}`);
}

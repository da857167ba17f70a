// Compile log figures, each beside a bare line split of the same text measured in the same run:
//   parseCompileLog on a real latexmk run (elsarticle, natbib, hyperref, sub-folder files) whose
//     body is repeated to 1 MB and to 4 MB (the time should grow with the size, no faster);
//   the same on 1 MB of lines that TeX filled with "(" (every one a possible file name to read on
//     into the next line) and on one 1 MB line of "(x".
// The front end's module is loaded through Vite. Prints figures only.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ROOT } from '../tests/e2e/web/harness.mjs';

const RENDERER = join(ROOT, 'renderer');
const require = createRequire(join(RENDERER, 'package.json'));
const vite = await import(pathToFileURL(require.resolve('vite')).href);
const server = await vite.createServer({ root: RENDERER, configFile: false, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
const { parseCompileLog } = await server.ssrLoadModule('/src/workspace/compile/compileLog.ts');

const time = (fn) => {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
};
const best = (n, fn) => Math.min(...Array.from({ length: n }, () => time(fn)));
const ms = (x) => `${x.toFixed(2)} ms`.padStart(11);

const figure = (label, text) => {
  let issues = [];
  const parse = best(5, () => (issues = parseCompileLog(text)));
  const split = best(5, () => text.split(/\r?\n/).filter((l) => l.startsWith('LaTeX Warning')).length);
  const filed = issues.filter((i) => i.file).length;
  console.log(`  ${label.padEnd(52)} parse ${ms(parse)}   line split ${ms(split)}   ratio ${(parse / split).toFixed(1).padStart(5)}   (${issues.length} issues, ${filed} with a file)`);
};

console.log(`cores: ${cpus().length}, load: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
const real = readFileSync(join(RENDERER, 'src/workspace/compile/fixtures/latexmk-natbib-subfiles.txt'), 'utf8').split('\n');
const open = real.indexOf('(./main.tex');
const close = real.indexOf(' )', open);
// One run whose body (the sub-files and their warnings) repeats: one long, balanced TeX run.
const runOf = (bytes) => {
  const body = real.slice(open + 1, close);
  const size = body.join('\n').length;
  const copies = Math.ceil(bytes / size);
  return [...real.slice(0, open + 1), ...Array.from({ length: copies }, () => body).flat(), ...real.slice(close)].join('\n');
};
const banner = real.find((l) => l.startsWith('This is pdfTeX'));
figure('real run repeated to 1 MB', runOf(1_000_000));
figure('real run repeated to 4 MB', runOf(4_000_000));
figure('1 MB of full lines of "("', [banner, ...Array.from({ length: 12_500 }, () => '('.repeat(79))].join('\n'));
figure('one 1 MB line of "(x"', [banner, '(x'.repeat(500_000)].join('\n'));
await server.close();

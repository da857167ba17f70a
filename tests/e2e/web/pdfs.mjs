// Real PDFs for the browser tests and benches: LaTeX set with pdflatex, word boxes read by poppler.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Sets `source` with pdflatex in `dir` (a fresh folder by default); returns the PDF's path. Fails with TeX's log. */
export function pdflatex(source, { name = 'doc', runs = 1, timeout = 600_000, dir = mkdtempSync(join(tmpdir(), 'oskel-pdf-')) } = {}) {
  writeFileSync(join(dir, `${name}.tex`), source);
  for (let i = 0; i < runs; i++) {
    const run = spawnSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', `${name}.tex`], { cwd: dir, encoding: 'utf8', timeout, maxBuffer: 64 << 20 });
    if (run.error) throw new Error(`pdflatex could not run: ${run.error.message}`);
    if (run.status !== 0) throw new Error(`pdflatex failed (${run.status}):\n${run.stdout.slice(-2000)}`);
  }
  return join(dir, `${name}.pdf`);
}

/** Poppler's word boxes on page `page` (1-based), in points from the crop box's top-left corner. */
export function popplerWords(path, page) {
  const run = spawnSync('pdftotext', ['-bbox', '-cropbox', '-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' });
  if (run.error) throw new Error(`pdftotext could not run: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`pdftotext failed (${run.status}): ${run.stderr}`);
  return [...run.stdout.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    xMin: Number(m[1]),
    yMin: Number(m[2]),
    xMax: Number(m[3]),
    yMax: Number(m[4]),
    word: m[5].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>'),
  }));
}

/** A word without surrounding punctuation, lower-cased, for comparing texts read by different tools. */
export const bareWord = (w) => w.toLowerCase().replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '');

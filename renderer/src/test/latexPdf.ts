// Real PDFs for tests: LaTeX set with pdflatex in a temporary folder, read back with pdf.js under
// Node, and poppler's word boxes for comparison.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface LatexPdf {
  path: string;
  bytes: Uint8Array;
  remove: () => void;
}

/** Sets `source` with pdflatex; fails with the end of TeX's log when it does not produce a PDF. */
export function pdflatex(source: string): LatexPdf {
  const dir = mkdtempSync(join(tmpdir(), 'oskel-pdf-'));
  writeFileSync(join(dir, 'doc.tex'), source);
  const run = spawnSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', 'doc.tex'], { cwd: dir, encoding: 'utf8' });
  if (run.error) throw new Error(`pdflatex could not run: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`pdflatex failed (${run.status}):\n${run.stdout.slice(-2000)}`);
  const path = join(dir, 'doc.pdf');
  return { path, bytes: new Uint8Array(readFileSync(path)), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** pdf.js's Node build. */
export const nodePdfJs = () => import('pdfjs-dist/legacy/build/pdf.mjs');

export async function openNodePdf(bytes: Uint8Array) {
  const pdfjs = await nodePdfJs();
  return pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, useSystemFonts: false }).promise;
}

export interface WordBox {
  word: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

/** Poppler's word boxes on a page (1-based), in points from the crop box's top-left corner. */
export function popplerWords(path: string, page: number): WordBox[] {
  const run = spawnSync('pdftotext', ['-bbox', '-cropbox', '-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' });
  if (run.error) throw new Error(`pdftotext could not run: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`pdftotext failed (${run.status}): ${run.stderr}`);
  const words: WordBox[] = [];
  for (const m of run.stdout.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
    words.push({ xMin: Number(m[1]), yMin: Number(m[2]), xMax: Number(m[3]), yMax: Number(m[4]), word: decodeEntities(m[5]) });
  }
  return words;
}

const decodeEntities = (s: string) => s.replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'");

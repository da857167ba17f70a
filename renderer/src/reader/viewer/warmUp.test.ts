import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { nodePdfJs } from '../../test/latexPdf';
import { startRangeLoad } from './pdfjs';
import { tinyPdf } from './warmUp';

describe('the document pdf.js is warmed up on', () => {
  // pdf.js quietly rebuilds a broken cross-reference table, which would leave its normal path cold:
  // poppler reports every offset that is off.
  it('is a well-formed one-page PDF by another reader', () => {
    const dir = mkdtempSync(join(tmpdir(), 'oskel-warm-'));
    try {
      writeFileSync(join(dir, 'tiny.pdf'), tinyPdf());
      const info = spawnSync('pdfinfo', [join(dir, 'tiny.pdf')], { encoding: 'utf8' });
      expect(info.error).toBeUndefined();
      expect(info.stderr).toBe('');
      expect(info.stdout).toMatch(/^Pages:\s+1$/m);
      const text = spawnSync('pdftotext', [join(dir, 'tiny.pdf'), '-'], { encoding: 'utf8' });
      expect(text.stderr).toBe('');
      expect(text.stdout.trim()).toBe('Warm-up');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('goes through pdf.js by small ranges to its text and its image', async () => {
    const pdfjs = await nodePdfJs();
    const bytes = tinyPdf();
    const asked: number[] = [];
    const read = async (offset: number, length: number) => {
      asked.push(offset);
      return bytes.slice(offset, offset + length);
    };
    const task = startRangeLoad(pdfjs, bytes.length, bytes.slice(0, 256), read, { rangeChunkSize: 256, isEvalSupported: false });
    try {
      const doc = await task.promise;
      expect(doc.numPages).toBe(1);
      const page = await doc.getPage(1);
      const text = await page.getTextContent();
      expect(text.items.map((item) => ('str' in item ? item.str : '')).join('')).toBe('Warm-up');
      const ops = await page.getOperatorList();
      expect(ops.fnArray).toContain(pdfjs.OPS.paintImageXObject);
      // More than the first piece was read: the warm-up covers reads by ranges too.
      expect(asked.length).toBeGreaterThan(0);
    } finally {
      await task.destroy();
    }
  });
});

// PDF → source on a two-column paper: the page's reverse lookup (through the bridge, the native
// read and the worker) answers like SyncTeX's own command-line tool for the words of the body.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { dirname } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { screenshot } from './harness.mjs';
import { focusedSegment, openWorkspace, waitFor } from './workspacePage.mjs';

const run = promisify(execFile);

/** A two-column article of several pages whose words are all different. */
function twoColumnPaper() {
  const syllables = ['ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'ti', 'vo', 'ze', 'pa', 'qu', 'fe', 'do', 'gi', 'hu', 'ja', 'be', 'cy', 'wo', 'xa'];
  const seen = new Set();
  let seed = 7;
  const random = (n) => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return (seed >>> 8) % n;
  };
  const word = () => {
    for (;;) {
      const w = Array.from({ length: 2 + random(3) }, () => syllables[random(syllables.length)]).join('');
      if (!seen.has(w)) {
        seen.add(w);
        return w;
      }
    }
  };
  // No hyphenation: every word of the PDF is a word of the source.
  const lines = ['\\documentclass[twocolumn]{article}', '\\hyphenpenalty=10000 \\exhyphenpenalty=10000 \\emergencystretch=3em', '\\begin{document}'];
  for (let section = 0; section < 6; section++) {
    lines.push(`\\section{Part ${word()}}`);
    for (let para = 0; para < 5; para++) {
      for (let l = 0; l < 6; l++) lines.push(Array.from({ length: 9 }, word).join(' '));
      lines.push('');
    }
  }
  lines.push('\\end{document}');
  return `${lines.join('\n')}\n`;
}

/** The words of the PDF with their page and box, in big points from the page's top-left. */
function pdfWords(pdf) {
  const html = execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8' });
  const words = [];
  let page = 0;
  for (const line of html.split('\n')) {
    if (line.includes('<page ')) page++;
    const m = /xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)</.exec(line);
    if (m) words.push({ page, xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4], text: m[5] });
  }
  return words;
}

async function synctexEdit(pdf, page, x, y) {
  const { stdout } = await run('synctex', ['edit', '-o', `${page}:${x}:${y}:${pdf}`], { cwd: dirname(pdf) });
  const line = /^Line:(-?\d+)$/m.exec(stdout);
  return line ? Number(line[1]) : null;
}

describe('PDF to source on a two-column paper', () => {
  let ws;
  let page;
  let pdf;
  let source;
  before(async () => {
    source = twoColumnPaper();
    ws = await openWorkspace({ files: { 'main.tex': source } });
    page = ws.page;
    await page.locator('[data-main-tex="main.tex"]').waitFor({ timeout: 20_000 });
    ({ pdfPath: pdf } = await ws.harness.invoke('latex_compile', { root: ws.dir, mainTexPath: 'main.tex' }));
  });
  after(async () => ws?.close());

  it('answers like `synctex edit` for nearly every word of the body', async () => {
    const body = new Set(source.split('\n').filter((l) => !l.startsWith('\\')).flatMap((l) => l.split(' ')));
    const words = pdfWords(pdf).filter((w) => body.has(w.text));
    assert.ok(new Set(words.map((w) => w.page)).size >= 3, 'several pages');
    const sample = words.filter((_, i) => i % 4 === 0);
    assert.ok(sample.length > 150, `enough words (${sample.length})`);
    const columns = { left: 0, right: 0 };
    const differ = [];
    for (let i = 0; i < sample.length; i += 8) {
      const chunk = sample.slice(i, i + 8);
      const answers = await Promise.all(
        chunk.map(async (w) => {
          const x = (w.xMin + w.xMax) / 2;
          const y = (w.yMin + w.yMax) / 2;
          const [cli, ours] = await Promise.all([synctexEdit(pdf, w.page, x, y), page.evaluate((a) => window.oskel.project.synctexReverse(...a), [ws.dir, 'main.tex', w.page, x, y])]);
          return { w, cli, ours };
        }),
      );
      for (const { w, cli, ours } of answers) {
        columns[w.xMin < 297 ? 'left' : 'right']++;
        if (ours.relFile !== 'main.tex' || ours.line !== cli) differ.push(`${w.text} p${w.page}: synctex ${cli}, ours ${JSON.stringify(ours)}`);
      }
    }
    assert.ok(columns.left > 50 && columns.right > 50, JSON.stringify(columns));
    assert.ok(differ.length <= sample.length * 0.03, `${differ.length} of ${sample.length} differ:\n${differ.join('\n')}`);
  });

  it('a double-click on a word of the right-hand column reveals its line', async () => {
    await page.getByRole('button', { name: 'Compile', exact: true }).click();
    await page.locator('[data-testid="compiled-pdf"][data-pages]').waitFor({ timeout: 120_000 });
    await waitFor(() => page.evaluate(() => Number(document.querySelector('[data-testid="compiled-pdf"]')?.getAttribute('data-pages')) > 1), 'the pages');
    // A word in the middle of a source line, in the second column of page 1.
    const lines = source.split('\n');
    const target = pdfWords(pdf).find((w) => w.page === 1 && w.xMin > 320 && lines.some((l) => l.split(' ').indexOf(w.text) >= 3));
    assert.ok(target, 'a word in the right-hand column');
    const line = lines.findIndex((l) => l.split(' ').includes(target.text)) + 1;
    const box = await page.locator('[data-page-number="1"]').boundingBox();
    const scale = box.width / 595.276;
    await page.mouse.dblclick(box.x + ((target.xMin + target.xMax) / 2) * scale, box.y + ((target.yMin + target.yMax) / 2) * scale);
    await waitFor(async () => (await focusedSegment(page))?.line?.includes(target.text), `the reveal of line ${line} (${target.text})`);
    await screenshot(page, 'workspace-two-column-reverse');
    assert.deepEqual(ws.errors.map(String), []);
  });
});

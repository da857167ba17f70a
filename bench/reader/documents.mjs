// The reader bench's documents, set by pdflatex once and kept across runs in the temporary folder:
// a 1,300-page manual with text, vector figures and images; 520 pages of text to translate; and
// about 100 MB of page-wide noise images, as scanned books are.
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { pdflatex } from '../../tests/e2e/web/pdfs.mjs';

export const PAGES = 1300;
export const QUERY = 'zeppelin';

/** A PNG of noise (incompressible, as photographs are), `seed` making each one different. */
function noisePng(width, height, seed) {
  const row = width * 3 + 1;
  const raw = Buffer.alloc(row * height);
  let x = seed * 2654435761 + 1;
  for (let i = 0; i < raw.length; i++) {
    if (i % row === 0) continue;
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    raw[i] = x >>> 24;
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const WORDS = 'model data result method sample measure effect theory analysis figure estimate error bound signal value series process variable study evidence'.split(' ');
function paragraph(seed) {
  const out = [];
  for (let s = 0; s < 7; s++) {
    const n = 11 + ((seed + s) % 9);
    const words = Array.from({ length: n }, (_, i) => WORDS[(seed * 7 + s * 3 + i * 5) % WORDS.length]);
    if ((seed + s) % 53 === 0) words.splice(2, 0, QUERY);
    words[0] = words[0][0].toUpperCase() + words[0].slice(1);
    out.push(`${words.join(' ')}.`);
  }
  return out.join(' ');
}

/** The 1,300-page manual: text, a vector figure every third page and 38 distinct images. */
function manualSource(images) {
  const parts = [];
  let figure = 0;
  for (let p = 1; p <= PAGES; p++) {
    if (p % 25 === 1) parts.push(`\\section{Chapter ${Math.ceil(p / 25)}}`);
    parts.push(paragraph(p), paragraph(p + 1));
    if (p % 3 === 0) {
      const k = figure++;
      parts.push(`\\begin{center}\\setlength{\\unitlength}{1pt}\\begin{picture}(200,60)\\put(0,0){\\line(4,1){200}}\\put(${20 + (k % 7) * 20},30){\\circle{${10 + (k % 5) * 6}}}\\put(0,55){\\vector(1,0){${60 + (k % 9) * 15}}}\\end{picture}\\end{center}`);
    }
    if (p % 35 === 17) parts.push(`\\begin{center}\\includegraphics[width=5cm]{${images[(p / 35) | 0]}}\\end{center}`);
    parts.push(paragraph(p + 2), '\\newpage');
  }
  return `\\documentclass{article}\n\\usepackage{graphicx}\n\\begin{document}\n${parts.join('\n\n')}\n\\end{document}\n`;
}

/** Plain pages for the translated view, each naming itself. */
const textSource = (pages) =>
  `\\documentclass{article}\\pagestyle{empty}\\begin{document}\n${Array.from({ length: pages }, (_, i) => `Page ${i + 1}. ${paragraph(i)}`).join('\n\\newpage\n')}\n\\end{document}\n`;

/** Sets a document once and keeps it across runs, keyed by its source. */
function cachedPdf(name, source, files = {}) {
  const key = createHash('sha256').update(source).digest('hex').slice(0, 16);
  const kept = join(tmpdir(), `oskel-bench-${name}-${key}.pdf`);
  if (existsSync(kept)) return kept;
  const dir = mkdtempSync(join(tmpdir(), `oskel-bench-${name}-`));
  for (const [file, bytes] of Object.entries(typeof files === 'function' ? files() : files)) writeFileSync(join(dir, file), bytes);
  const made = pdflatex(source, { dir, timeout: 1_800_000 });
  copyFileSync(made, kept);
  rmSync(dir, { recursive: true, force: true });
  return kept;
}

/** About 100 MB: a page of text over a full-width photograph-like image (incompressible), 100 times. */
const BIG_PAGES = 100;
const bigSource = () =>
  `\\documentclass{article}\\usepackage[margin=1cm]{geometry}\\usepackage{graphicx}\\begin{document}\n${Array.from({ length: BIG_PAGES }, (_, i) => `Scan ${i + 1}. ${paragraph(i)}\n\n\\includegraphics[width=\\linewidth]{scan${i}.png}`).join('\n\\newpage\n')}\n\\end{document}\n`;
const bigImages = () => Object.fromEntries(Array.from({ length: BIG_PAGES }, (_, i) => [`scan${i}.png`, noisePng(1024, 345, 1000 + i)]));

/** The three documents' paths, set now or kept from an earlier run. */
export function readerDocuments() {
  const images = Array.from({ length: 38 }, (_, i) => [`figure${i}.png`, noisePng(300, 260, i + 1)]);
  return {
    manual: cachedPdf('manual', manualSource(images.map(([name]) => name)), Object.fromEntries(images)),
    translatable: cachedPdf('translate', textSource(520)),
    big: cachedPdf('scans', bigSource(), bigImages),
  };
}

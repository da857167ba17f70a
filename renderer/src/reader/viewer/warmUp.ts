// pdf.js warmed up while the application is idle: the engine compiles the worker's parser and the
// page's drawing code on a tiny document made here, so that the first real document of a session
// does not wait for that (about half a second) on top of its own reads.
import { loadPdfJs, pdfJsUsed, startRangeLoad, workerOptions } from './pdfjs';

/** How long after start-up the warm-up waits, so that it never competes with the first screens. */
export const WARM_DELAY_MS = 1500;

// A 2×2 RGB image, Flate-compressed with PNG row predictors as scans and figures usually are.
const IMAGE = [120, 156, 99, 56, 161, 161, 161, 161, 113, 130, 65, 227, 132, 198, 175, 95, 191, 0, 34, 90, 6, 55];

/**
 * A one-page PDF with a line of text in a standard font and a small image: the paths a stored
 * paper's first page takes through pdf.js (cross-reference, page tree, fonts, images, text).
 */
export function tinyPdf(): Uint8Array {
  const ascii = (s: string) => new TextEncoder().encode(s);
  const content = 'BT /F1 12 Tf 10 40 Td (Warm-up) Tj ET q 24 0 0 24 120 30 cm /Im1 Do Q';
  const objects: Uint8Array[][] = [
    [ascii('<< /Type /Catalog /Pages 2 0 R >>')],
    [ascii('<< /Type /Pages /Kids [3 0 R] /Count 1 >>')],
    [ascii('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 160 80] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>')],
    [ascii(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`)],
    [ascii('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>')],
    [
      ascii(
        `<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode ` +
          `/DecodeParms << /Predictor 15 /Colors 3 /Columns 2 /BitsPerComponent 8 >> /Length ${IMAGE.length} >>\nstream\n`,
      ),
      new Uint8Array(IMAGE),
      ascii('\nendstream'),
    ],
  ];
  const parts: Uint8Array[] = [ascii('%PDF-1.4\n')];
  let at = parts[0].length;
  const offsets: number[] = [];
  objects.forEach((pieces, i) => {
    offsets.push(at);
    for (const piece of [ascii(`${i + 1} 0 obj\n`), ...pieces, ascii('\nendobj\n')]) {
      parts.push(piece);
      at += piece.length;
    }
  });
  const xref = ['xref', `0 ${objects.length + 1}`, '0000000000 65535 f ', ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n `)];
  parts.push(ascii(`${xref.join('\n')}\ntrailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  const bytes = new Uint8Array(at + parts[parts.length - 1].length);
  let o = 0;
  for (const p of parts) {
    bytes.set(p, o);
    o += p.length;
  }
  return bytes;
}

// Small pieces, so that the tiny document goes through the reads by ranges a stored paper takes.
const WARM_CHUNK = 256;

let warming: Promise<boolean> | null = null;

/**
 * Opens the tiny document on the shared worker by ranges, draws its page into a canvas of its own
 * and reads its text, then closes it. Once per session; answers whether it was warmed. A failure
 * is logged here and tried again at the next call (the reader then shows its own failure if pdf.js
 * cannot start): nothing was asked of the user, so nothing is told.
 */
export function warmUpPdfJs(): Promise<boolean> {
  warming ??= (async () => {
    const pdfjs = await loadPdfJs();
    const bytes = tinyPdf();
    const read = async (offset: number, length: number) => bytes.slice(offset, offset + length);
    const task = startRangeLoad(pdfjs, bytes.length, bytes.slice(0, WARM_CHUNK), read, { ...workerOptions(pdfjs), rangeChunkSize: WARM_CHUNK });
    try {
      const doc = await task.promise;
      const page = await doc.getPage(1);
      const viewport = page.getViewport({ scale: 1 });
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      const context = canvas.getContext('2d');
      if (context) await page.render({ canvas, canvasContext: context, viewport }).promise;
      await page.getTextContent();
    } finally {
      await task.destroy();
    }
    return true;
  })().catch((error: unknown) => {
    console.warn('[reader] pdf.js could not be warmed up; the first document will start it', error);
    warming = null;
    return false;
  });
  return warming;
}

/**
 * Warms pdf.js once the application has been up for a moment and the page is idle, unless a
 * document has been opened by then (which warmed it); `alsoLoad` loads the code that shows it.
 */
export function warmUpWhenIdle(alsoLoad: () => Promise<unknown> = async () => {}, delay = WARM_DELAY_MS): void {
  setTimeout(() => {
    const run = () => {
      alsoLoad().catch((error: unknown) => console.warn('[reader] the reader could not be loaded ahead; its first tab will load it', error));
      if (!pdfJsUsed()) void warmUpPdfJs();
    };
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
    else run();
  }, delay);
}

// pdf.js, loaded once for the whole front end on first use. The worker is a separate asset of
// the application; character maps and standard fonts are copied next to the page at build time.
import '../../polyfills';
import type * as PdfJs from 'pdfjs-dist';

export type PdfJsModule = typeof PdfJs;
export type PdfDocument = PdfJs.PDFDocumentProxy;
export type PdfPage = PdfJs.PDFPageProxy;
export type PdfLoadingTask = PdfJs.PDFDocumentLoadingTask;

let loading: Promise<PdfJsModule> | null = null;
let worker: PdfJs.PDFWorker | null = null;

export function loadPdfJs(): Promise<PdfJsModule> {
  loading ??= import('pdfjs-dist');
  loading.catch(() => (loading = null));
  return loading;
}

// One worker for every document, handed to each load explicitly: a load that merely inherits a
// global port tears the shared worker down when it is destroyed, and a document opened meanwhile
// (a fresh build replacing the previous one) fails with "the worker is being destroyed".
function sharedWorker(pdfjs: PdfJsModule): PdfJs.PDFWorker {
  if (!worker || worker.destroyed) {
    const port = new Worker(new URL('pdfjs-dist/build/pdf.worker.min.mjs', import.meta.url), { type: 'module' });
    worker = pdfjs.PDFWorker.create({ port });
  }
  return worker;
}

const assetUrl = (path: string) => new URL(path, document.baseURI).href;

/** Opens a document from bytes; the renderer takes ownership of what it is given, so it gets a copy. */
export async function openPdf(bytes: Uint8Array): Promise<PdfLoadingTask> {
  const pdfjs = await loadPdfJs();
  return pdfjs.getDocument({
    data: bytes.slice(),
    worker: sharedWorker(pdfjs),
    cMapUrl: assetUrl('pdfjs/cmaps/'),
    cMapPacked: true,
    standardFontDataUrl: assetUrl('pdfjs/standard_fonts/'),
    isEvalSupported: false,
  });
}

// The shared PDF viewer core: loading with pdf.js, zoom, lazily drawn pages.
export { usePdfViewer, clampScale, ZOOM_STEP, MIN_SCALE, MAX_SCALE, type PdfBytesSource, type PdfViewer } from './usePdfViewer';
export { PdfPages } from './PdfPages';
export { loadPdfJs } from './pdfjs';

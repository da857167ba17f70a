// The shared PDF viewer core: loading with pdf.js, zoom, lazily drawn pages with their layers.
export { usePdfViewer, IDLE_RELEASE_MS, type PdfViewer, type PdfViewerOptions } from './usePdfViewer';
export { estimatedSizes, pageLayout, type PageSize } from './layout';
export { clampScale, stepScale, fitWidthScale, ZOOM_STEP, MIN_SCALE, MAX_SCALE, FIT_MARGIN } from './zoom';
export { type PdfSource, type PdfFileSource, type PdfBytesSource, READ_UNAVAILABLE } from './source';
export { PdfPages } from './PdfPages';
export { ReaderPage, renderOffscreen, copyCanvas, drawRatio, type PageLayerProps, type PageLayers } from './ReaderPage';
export { SharedObserver } from './observers';
export { placeRect, toTopLeft, rectContains, type BoxRect } from './rects';
export { loadPdfJs, openPdf, openPdfByRanges, RANGE_CHUNK, type PdfDocument, type PdfPage, type PdfLoadingTask } from './pdfjs';
export { glideBy, stopGlide } from './glide';

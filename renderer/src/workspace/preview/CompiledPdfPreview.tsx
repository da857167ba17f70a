import { useMemo } from 'react';
import { Maximize2, ZoomIn, ZoomOut } from 'lucide-react';
import { base64ToBytes } from '../../bridge';
import { PdfPages, usePdfViewer } from '../../reader/viewer';

/** The bytes of a "data:" URL (the text after the first ","), or null when they cannot be decoded. */
export function pdfBytesFromDataUrl(url: string | undefined | null): Uint8Array | null {
  if (!url) return null;
  const comma = url.indexOf(',');
  try {
    return base64ToBytes(comma < 0 ? url : url.slice(comma + 1));
  } catch {
    return null;
  }
}

export function CompiledPdfPreview({ dataUrl, onReverseSync }: { dataUrl: string; onReverseSync: (page: number, x: number, y: number) => void }) {
  const data = useMemo(() => pdfBytesFromDataUrl(dataUrl), [dataUrl]);
  const viewer = usePdfViewer({ kind: 'bytes', data, title: 'Compiled PDF' });
  return (
    <div className="ws-pdf" data-testid="compiled-pdf" data-pages={viewer.pages.length}>
      {viewer.error ? (
        <div className="ws-side-empty" role="alert">
          Couldn’t render the PDF: {viewer.error}
        </div>
      ) : (
        !viewer.ready && data && <div className="ws-side-empty">Rendering…</div>
      )}
      <PdfPages viewer={viewer} label="Compiled PDF" onPageDoubleClick={onReverseSync} />
      {viewer.ready && (
        <div className="ws-pdf-zoom">
          <button type="button" className="kit-icon-button" aria-label="Zoom out" title="Zoom out" onClick={() => viewer.zoom(-1)}>
            <ZoomOut size={14} />
          </button>
          <button type="button" className="kit-icon-button" aria-label="Zoom in" title="Zoom in" onClick={() => viewer.zoom(1)}>
            <ZoomIn size={14} />
          </button>
          <button type="button" className="kit-icon-button" aria-label="Fit" title="Fit to width" onClick={viewer.fitWidth}>
            <Maximize2 size={14} />
          </button>
        </div>
      )}
    </div>
  );
}

import type { ReactNode } from 'react';
import { Maximize2, PanelLeft, ZoomIn, ZoomOut } from 'lucide-react';
import { Tooltip } from '../kit';

interface ReaderToolbarProps {
  title: string;
  loaded: boolean;
  currentPage: number;
  pageCount: number;
  thumbsOpen: boolean;
  onToggleThumbs: () => void;
  onZoomOut: () => void;
  onZoomIn: () => void;
  onFit: () => void;
  /** The end group: translation status or menu, and the find box. */
  end: ReactNode;
}

/** The reader's toolbar: thumbnails, title and page; zoom; translation and find. */
export function ReaderToolbar({ title, loaded, currentPage, pageCount, thumbsOpen, onToggleThumbs, onZoomOut, onZoomIn, onFit, end }: ReaderToolbarProps) {
  return (
    <div className="reader-toolbar" role="toolbar" aria-label="Reader">
      <div className="reader-toolbar-start">
        {loaded && (
          <Tooltip label={thumbsOpen ? 'Hide thumbnails' : 'Show thumbnails'} side="bottom">
            <button type="button" className={`kit-icon-button${thumbsOpen ? ' reader-on' : ''}`} aria-label={thumbsOpen ? 'Hide page thumbnails' : 'Show page thumbnails'} aria-pressed={thumbsOpen} onClick={onToggleThumbs}>
              <PanelLeft size={14} />
            </button>
          </Tooltip>
        )}
        <span className="reader-title" title={title}>
          {title}
        </span>
        {loaded && (
          <span className="reader-page-count">
            Page {currentPage} / {pageCount}
          </span>
        )}
      </div>
      {loaded && (
        <div className="reader-toolbar-centre">
          <Tooltip label="Zoom out" delay={0} side="bottom">
            <button type="button" className="kit-icon-button" aria-label="Zoom out" onClick={onZoomOut}>
              <ZoomOut size={14} />
            </button>
          </Tooltip>
          <Tooltip label="Zoom in" delay={0} side="bottom">
            <button type="button" className="kit-icon-button" aria-label="Zoom in" onClick={onZoomIn}>
              <ZoomIn size={14} />
            </button>
          </Tooltip>
          <Tooltip label="Fit to width" side="bottom">
            <button type="button" className="kit-button kit-button-ghost kit-button-sm" onClick={onFit}>
              <Maximize2 size={13} /> Fit
            </button>
          </Tooltip>
        </div>
      )}
      <div className="reader-toolbar-end">{end}</div>
    </div>
  );
}

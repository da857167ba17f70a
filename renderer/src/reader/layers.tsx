// What the reader draws on its pages: user highlights below the text layer, the target highlight
// and the find marks above it. Pages read their share from contexts, so a page re-renders only
// when what it draws changes, not when the current page or the toolbar does.
import { createContext, useContext, useEffect, useRef, useState } from 'react';
import { DEFAULT_HIGHLIGHT, type UserAnnotation } from './annotations/annotationStore';
import type { PdfRect } from './target';
import { refineHighlight } from './text/textLocation';
import type { SearchResult } from './text/documentSearch';
import { glideBy, placeRect, type PageLayerProps } from './viewer';

/** The passage a target points at: rough rectangles and a snippet on one page. */
export interface TargetHighlight {
  page: number;
  rects: PdfRect[];
  snippet?: string;
}

export interface MarksContextValue {
  highlight: TargetHighlight | null;
  matchesByPage: Map<number, PdfRect[]>;
  activeMatch: SearchResult | null;
  scrollContainer: () => HTMLElement | null;
}

export const AnnotationLayerContext = createContext<Map<number, UserAnnotation[]>>(new Map());
export const MarksLayerContext = createContext<MarksContextValue>({ highlight: null, matchesByPage: new Map(), activeMatch: null, scrollContainer: () => null });

function Rects({ rects, scale, pageHeight, className, color, opacity }: { rects: readonly PdfRect[]; scale: number; pageHeight: number; className: string; color: string; opacity?: number }) {
  return (
    <>
      {rects.map((rect, i) => {
        const at = placeRect(rect, scale, pageHeight);
        return <div key={i} className={`pdfv-mark ${className}`} style={{ ...at, background: color, opacity }} />;
      })}
    </>
  );
}

/** The page's user highlights, in their colours at 0.55 opacity. */
export function UserHighlightsLayer({ number, scale, pageHeight }: PageLayerProps) {
  const list = useContext(AnnotationLayerContext).get(number);
  if (!list || list.length === 0) return null;
  return (
    <div className="pdfv-layer" data-user-highlights={number}>
      {list.map((a) => (
        <div key={a.annotation_id} data-annotation-id={a.annotation_id} style={{ display: 'contents' }}>
          <Rects rects={a.rects} scale={scale} pageHeight={pageHeight} className="reader-user-highlight" color={a.color || DEFAULT_HIGHLIGHT} opacity={0.55} />
        </div>
      ))}
    </div>
  );
}

/** The target highlight (refined against the page's text) and the find marks of one page. */
export function MarksLayer(props: PageLayerProps) {
  const { highlight, matchesByPage, activeMatch } = useContext(MarksLayerContext);
  const target = highlight && highlight.page === props.number ? highlight : null;
  const matches = matchesByPage.get(props.number);
  const active = activeMatch && activeMatch.page === props.number ? activeMatch : null;
  if (!target && !matches && !active) return null;
  return (
    <div className="pdfv-layer pdfv-layer-over">
      {target && <TargetRects {...props} highlight={target} />}
      {matches && <Rects rects={matches} scale={props.scale} pageHeight={props.pageHeight} className="reader-find-mark" color="var(--color-pdf-mark)" />}
      {active && <ActiveMatch {...props} rects={active.rects} />}
    </div>
  );
}

function TargetRects({ page, scale, pageHeight, highlight }: PageLayerProps & { highlight: TargetHighlight }) {
  const [refined, setRefined] = useState<{ for: TargetHighlight; rects: PdfRect[] } | null>(null);
  useEffect(() => {
    if (highlight.rects.length === 0 && !highlight.snippet) return;
    let live = true;
    void refineHighlight(page, highlight.rects, highlight.snippet).then((rects) => {
      if (live) setRefined({ for: highlight, rects });
    });
    return () => {
      live = false;
    };
  }, [page, highlight]);
  const rects = refined && refined.for === highlight && refined.rects.length > 0 ? refined.rects : highlight.rects;
  return (
    <div data-target-highlight={refined?.for === highlight ? 'refined' : 'rough'} style={{ display: 'contents' }}>
      <Rects rects={rects} scale={scale} pageHeight={pageHeight} className="reader-target-mark" color="var(--color-pdf-cite)" />
    </div>
  );
}

function ActiveMatch({ scale, pageHeight, rects }: PageLayerProps & { rects: PdfRect[] }) {
  const { scrollContainer } = useContext(MarksLayerContext);
  const first = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const container = scrollContainer();
    const mark = first.current?.firstElementChild;
    if (!container || !mark) return;
    const box = container.getBoundingClientRect();
    const at = mark.getBoundingClientRect();
    const delta = at.top + at.height / 2 - (box.top + box.height / 2);
    const across = at.left + at.width / 2 - (box.left + box.width / 2);
    glideBy(container, delta, at.left < box.left || at.right > box.right ? across : 0);
  }, [rects, scale, scrollContainer]);
  return (
    <div ref={first} data-active-match style={{ display: 'contents' }}>
      <Rects rects={rects} scale={scale} pageHeight={pageHeight} className="reader-find-active" color="var(--color-pdf-mark-active)" />
    </div>
  );
}

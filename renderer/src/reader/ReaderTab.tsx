import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { AnimatedDots, TabbedSidePanel, type SidePanelTab } from '../kit';
import { ReaderAgentPanelContext, type ReaderViewContext } from './agentSlot';
import { annotationsByDocumentPage, annotationsByPage } from './annotations/annotationStore';
import { HighlightToolbar, SelectionToolbar } from './annotations/FloatingToolbars';
import { NotesPanel } from './annotations/NotesPanel';
import { captureSelection, hitTestHighlight, type PendingSelection, type SelectedHighlight } from './annotations/selection';
import { useUserAnnotations } from './annotations/useUserAnnotations';
import { AnnotationLayerContext, MarksLayer, MarksLayerContext, UserHighlightsLayer, type TargetHighlight } from './layers';
import { openReader, type ReaderTarget } from './target';
import { ReaderSearchBox } from './text/ReaderSearchBox';
import { useDocumentSearch } from './text/useDocumentSearch';
import { Thumbnails } from './Thumbnails';
import { ReaderToolbar } from './ReaderToolbar';
import { TranslateMenu, TranslationStatusView } from './translation/TranslationControls';
import { usePdfTranslation } from './translation/usePdfTranslation';
import { PdfPages, usePdfViewer, type PdfSource } from './viewer';
import './reader.css';

type PanelTab = 'ai' | 'notes';

/** The document page showing original page `page`: itself, or its place among a translation's pages. */
function documentPage(page: number, pageNumbers: readonly number[] | undefined): number | null {
  if (!pageNumbers) return page;
  const at = pageNumbers.indexOf(page);
  return at < 0 ? null : at + 1;
}

/** The PDF reader of one reader tab. */
export function ReaderTab({ target }: { target: ReaderTarget }) {
  const { filePath, title, translate } = target;
  const paperId = target.paperId || null;
  const translated = translate !== undefined;

  const translation = usePdfTranslation(filePath);
  const { setTargetLang, enable } = translation;
  const lang = translate?.lang;
  useEffect(() => {
    if (lang === undefined) return;
    setTargetLang(lang);
    enable(1);
  }, [lang, setTargetLang, enable]);

  const source = useMemo<PdfSource>(
    () =>
      translated
        ? { kind: 'bytes', data: translation.pdf, growing: true, title, paperId, pageNumbers: translation.pdfPages }
        : { kind: 'file', path: filePath, title, paperId },
    [translated, translation.pdf, translation.pdfPages, filePath, title, paperId],
  );
  const viewer = usePdfViewer(source);
  const { pages, ready, scale, scrollToPage, scrollRef } = viewer;
  // The original page of each shown page, in the translated view.
  const shownPages = viewer.shown?.kind === 'bytes' ? viewer.shown.pageNumbers : undefined;
  const toDocumentPage = useCallback((page: number) => documentPage(page, translated ? shownPages : undefined), [translated, shownPages]);

  // The target's page once the first page is shown, and again whenever the tab's target is replaced.
  useEffect(() => {
    if (!ready) return;
    const page = toDocumentPage(target.page ?? 1);
    if (page !== null) scrollToPage(page);
  }, [ready, target]); // eslint-disable-line react-hooks/exhaustive-deps

  const highlight = useMemo<TargetHighlight | null>(() => {
    const rects = target.rects ?? [];
    if (rects.length === 0 && target.snippet === undefined) return null;
    const page = toDocumentPage(target.page ?? 1);
    return page === null ? null : { page, rects, snippet: target.snippet };
  }, [target, toDocumentPage]);

  const search = useDocumentSearch(pages);
  // The active match's page stays mounted when far: its mark glides itself into view.
  const activePage = search.activeMatch?.page;
  const activeMatchPage = useMemo(() => (activePage === undefined ? undefined : [activePage]), [activePage]);
  const marks = useMemo(
    () => ({ highlight, matchesByPage: search.matchesByPage, activeMatch: search.activeMatch, scrollContainer: () => scrollRef.current }),
    [highlight, search.matchesByPage, search.activeMatch, scrollRef],
  );

  // Annotations: drawn by page number; stored and edited only in the plain view, where a page of
  // the document is the paper's page.
  const withAnnotations = viewer.capabilities.annotations;
  const editable = withAnnotations && !translated;
  // The paper's notes and the agent are asked for once page 1 is on screen: asked for with it,
  // their requests and renders took turns with page 1's reads and drawing.
  // The translated view has its panel at once: its first page may be minutes away.
  const opened = viewer.opened || translated;
  const notes = useUserAnnotations(withAnnotations ? paperId : null, opened);
  const byPage = useMemo(() => {
    const byOriginal = annotationsByPage(notes.annotations);
    return translated ? annotationsByDocumentPage(byOriginal, shownPages ?? []) : byOriginal;
  }, [notes.annotations, translated, shownPages]);

  const [pending, setPending] = useState<PendingSelection | null>(null);
  const [selected, setSelected] = useState<SelectedHighlight | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [panelTab, setPanelTab] = useState<PanelTab>('ai');
  const [thumbsOpen, setThumbsOpen] = useState(false);

  useEffect(() => {
    if (!selected) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setSelected(null);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selected]);

  const save = async (withNote: boolean) => {
    const selection = pending;
    if (!selection) return;
    window.getSelection()?.removeAllRanges();
    setPending(null);
    const stored = await notes.create({ page_no: selection.pageNo, rects: selection.rects, quoted_text: selection.text, note_text: '', color: '#FDE047' });
    if (withNote && stored) {
      setPanelOpen(true);
      setPanelTab('notes');
      setEditingId(stored.annotation_id);
    }
  };

  // A jump from a thumbnail or a note hands the focus to the pages: left on the button pressed,
  // Page Down and the arrows would scroll the list the button is in, not the document.
  const jumpTo = useCallback(
    (page: number) => {
      scrollToPage(page);
      scrollRef.current?.focus({ preventScroll: true });
    },
    [scrollToPage, scrollRef],
  );
  // Opened, or sent to another place, from another view (the Library's PDF button, its menu, an
  // evidence link): the control that asked is in a tab now hidden, or gone, so the keys would reach
  // nothing until the pages were clicked. The pages take them, unless this tab is in the background
  // or the user is already typing in a field on screen.
  useEffect(() => {
    const scroll = scrollRef.current;
    if (!scroll || scroll.closest('[hidden]')) return;
    const active = document.activeElement;
    if (active instanceof HTMLElement && (active.isContentEditable || active.matches('input, textarea, select')) && !active.closest('[hidden]')) return;
    scroll.focus({ preventScroll: true });
  }, [target, scrollRef]);
  const jumpToOriginal = useCallback(
    (page: number) => {
      const at = toDocumentPage(page);
      if (at !== null) jumpTo(at);
    },
    [toDocumentPage, jumpTo],
  );

  const Agent = useContext(ReaderAgentPanelContext);
  const contextRef = useRef<ReaderViewContext | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  contextRef.current = {
    surface: 'pdf',
    pdf: {
      filePath,
      title,
      paperId,
      page: (translated ? shownPages?.[viewer.currentPage - 1] : undefined) ?? viewer.currentPage,
      pageCount: viewer.pageCount,
      translated,
      sourceTitle: translate?.sourceTitle,
    },
  };
  const getViewContext = useCallback(() => contextRef.current as ReaderViewContext, []);

  const panelTabs: SidePanelTab[] = [
    {
      id: 'ai',
      label: 'Agent',
      title: 'Ask the agent about this paper',
      render: () =>
        !opened ? (
          <div className="reader-agent-waiting" />
        ) : Agent ? (
          <Agent page="references" hideHeader getViewContext={getViewContext} />
        ) : (
          <div className="reader-agent-empty">The agent is not available in this build.</div>
        ),
    },
    {
      id: 'notes',
      label: 'Notes',
      title: 'Highlights & notes',
      render: () => (
        <NotesPanel
          annotations={notes.annotations}
          loading={notes.loading || !opened}
          error={notes.error}
          editingId={editingId}
          setEditingId={setEditingId}
          onJump={jumpToOriginal}
          onUpdate={(id, patch) => notes.update(id, patch)}
          onRemove={(id) => void notes.remove(id)}
          readOnly={!editable}
        />
      ),
    },
  ];

  const loaded = pages.length > 0;
  const end = (
    <>
      {translated ? <TranslationStatusView state={translation} /> : <TranslateMenu onChoose={(code) => openReader({ filePath, title: `${title} (${code})`, paperId: target.paperId, translate: { lang: code, sourceTitle: title } })} />}
      {/* Shown, unusable, while the document loads, so the controls before it do not move. */}
      <ReaderSearchBox search={search} disabled={!loaded} />
    </>
  );

  return (
    <div ref={rootRef} className="reader" data-reader-file={filePath} data-translated={translated || undefined}>
      <ReaderToolbar
        title={title}
        loaded={loaded}
        currentPage={viewer.currentPage}
        pageCount={viewer.pageCount || pages.length}
        thumbsOpen={thumbsOpen}
        onToggleThumbs={() => setThumbsOpen((o) => !o)}
        onZoomOut={() => viewer.zoom(-1)}
        onZoomIn={() => viewer.zoom(1)}
        onFit={viewer.fitWidth}
        end={end}
      />
      <div className="reader-body">
        {thumbsOpen && loaded && <Thumbnails pages={pages} currentPage={viewer.currentPage} onJump={jumpTo} />}
        <div className="reader-centre" data-scale={scale}>
          {viewer.error ? (
            <div className="reader-placeholder reader-error" role="alert">
              Couldn't open the PDF: {viewer.error}
            </div>
          ) : (
            !loaded && (
              <div className="reader-placeholder">
                Opening
                <AnimatedDots />
              </div>
            )
          )}
          <AnnotationLayerContext.Provider value={byPage}>
            <MarksLayerContext.Provider value={marks}>
              <PdfPages
                viewer={viewer}
                label={title}
                underlay={UserHighlightsLayer}
                overlay={MarksLayer}
                keepMounted={activeMatchPage}
                scrollProps={{
                  onPointerUp: () => {
                    if (!editable) return;
                    const captured = captureSelection(scale);
                    setPending(captured);
                    if (captured) setSelected(null);
                  },
                  onClick: (e) => {
                    if (!editable) return;
                    const selection = window.getSelection();
                    if (selection && !selection.isCollapsed) return;
                    setSelected(hitTestHighlight(e, byPage, scale));
                  },
                }}
              />
            </MarksLayerContext.Provider>
          </AnnotationLayerContext.Provider>
        </div>
        {withAnnotations && <TabbedSidePanel open={panelOpen} onOpenChange={setPanelOpen} tabs={panelTabs} value={panelTab} onChange={(id) => setPanelTab(id as PanelTab)} />}
      </div>
      {pending && editable && <SelectionToolbar owner={rootRef} x={pending.x} y={pending.y} onHighlight={() => void save(false)} onNote={() => void save(true)} />}
      {selected && editable && (
        <HighlightToolbar
          owner={rootRef}
          x={selected.x}
          y={selected.y}
          onDelete={() => {
            void notes.remove(selected.id);
            setSelected(null);
          }}
        />
      )}
    </div>
  );
}

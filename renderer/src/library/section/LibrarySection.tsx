import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import { oskel, useEngineClient } from '../../bridge';
import { AnimatedDots, EmptyState, SearchField, SectionLayout, SidePanel, useSectionPanels, useToast } from '../../kit';
import { citeToManuscript, CiteSummaryBanner, deleteRefs, ReferenceContextMenu, useOpenPaperPdf, type CiteSummary, type DeleteProgress, type ManuscriptChoice } from '../actions';
import { CommonCitationsView } from '../citations';
import { droppedFiles, EmptyLibraryPanel, ImportDialog, useImportQueue, useReloadOnImport } from '../import';
import { LibraryInspector, type AgentSlot, type InspectorTab } from '../inspector';
import {
  applyLibraryFilters,
  availableTags,
  citedWorkToPaper,
  DEFAULT_FILTERS,
  forgetPdfPath,
  PAPERS_DELETED_EVENT,
  hasOpenablePdf,
  loadColumns,
  loadSortKey,
  nextSortKey,
  saveColumns,
  saveSortKey,
  sortPapers,
  useCollectionMemberships,
  useCollections,
  usePapers,
  useSavedPapers,
  type CitedWork,
  type LibraryFilters,
  type Paper,
  type SortField,
} from '../model';
import type { OptionalColumn } from './columns';
import { FilterMenu } from './FilterMenu';
import { onLibraryEvent } from './libraryEvents';
import { LibrarySidebar } from './LibrarySidebar';
import { LibraryTable } from './LibraryTable';
import { createRowFilter, searchableRows, searchIndex } from './search';
import { useLibrarySelection } from './useLibrarySelection';

interface LibrarySectionProps {
  active: boolean;
  /** The agent panel for the Library's "Agent" tab. */
  agent?: AgentSlot;
}

/** The Library: collections on the left, the papers table, the inspector on the right. */
export function LibrarySection({ active, agent }: LibrarySectionProps) {
  const client = useEngineClient();
  const { notify, notifyError } = useToast();
  const queue = useImportQueue();
  const panels = useSectionPanels({ enabled: active });
  const { papers, loading, error, reload } = usePapers();
  const { saveAndWait } = useSavedPapers(papers);
  const collectionList = useCollections();
  const members = useCollectionMemberships({ base: papers, collections: collectionList.collections, onRemoveCollection: collectionList.remove, onRenameCollection: collectionList.rename });
  const [activeCollection, setActiveCollection] = useState<string | null>(null);
  const [commonView, setCommonView] = useState(false);
  const [commonScope, setCommonScope] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [filters, setFilters] = useState<LibraryFilters>(DEFAULT_FILTERS);
  const [columns, setColumns] = useState(loadColumns);
  const [sortKey, setSortKey] = useState(loadSortKey);
  const [importOpen, setImportOpen] = useState(false);
  const [inspectorTab, setInspectorTab] = useState<InspectorTab>('ai');
  const [citeSummary, setCiteSummary] = useState<CiteSummary | null>(null);
  const [citedOpen, setCitedOpen] = useState(false);
  const [currentYear] = useState(() => new Date().getFullYear());

  // The search text of every paper, lower-cased once per list rather than once per keystroke.
  const indexed = useMemo(() => searchIndex(papers), [papers]);
  // Sorted once per list, collection, filter or order; a keystroke only filters the sorted rows
  // (the sort is stable, so filtering after it gives the same order).
  const sorted = useMemo(() => {
    let list = papers;
    if (activeCollection !== null) list = list.filter((p) => members.paperInCollection(p.id, activeCollection));
    return searchableRows(sortPapers(applyLibraryFilters(list, filters, currentYear), sortKey), indexed);
  }, [papers, indexed, activeCollection, members.paperInCollection, filters, currentYear, sortKey]);
  const [filterRows] = useState(createRowFilter);
  const shown = useMemo(() => filterRows(sorted, query), [filterRows, sorted, query]);
  const tags = useMemo(() => availableTags(papers), [papers]);
  const resultsKey = useMemo(() => JSON.stringify([query, activeCollection, filters]), [query, activeCollection, filters]);
  const shownIds = useMemo(() => shown.map((p) => p.id), [shown]);

  const selection = useLibrarySelection(papers, shownIds, () => {
    setInspectorTab('details');
    panels.setRightOpen(true);
  });

  // A new queue version means papers were added or an indexing job ended.
  useReloadOnImport(reload);

  const papersNow = useRef(papers);
  papersNow.current = papers;
  useEffect(
    () =>
      onLibraryEvent((event) => {
        if (event.kind === 'open-import') setImportOpen(true);
        else if (event.kind === 'select-paper') {
          selection.selectIds([event.id]);
          // A paper added elsewhere since the list was read: read it again.
          if (!papersNow.current.some((p) => p.id === event.id)) reload();
        } else reload();
      }),
    [reload, selection.selectIds],
  );

  const openPdf = useOpenPaperPdf();
  const startFiles = useCallback((items: File[] | string[]) => queue.start(items), [queue.start]);
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    const files = droppedFiles(event);
    if (files.length > 0) startFiles(files);
  };

  const cite = useCallback(
    (ids: string[], manuscript: ManuscriptChoice) =>
      citeToManuscript(ids, manuscript, { client, openRoot: oskel()?.project?.openRoot }),
    [client],
  );
  // One delete at a time: a second press while one runs would ask the engine again for papers
  // already gone and report them as failures.
  const [deleting, setDeleting] = useState<DeleteProgress | null>(null);
  const deletingRef = useRef(false);
  const removeRefs = useCallback(
    (ids: string[]) => {
      if (deletingRef.current || ids.length === 0) return;
      deletingRef.current = true;
      void deleteRefs(ids, {
        client,
        removePdfs: oskel()?.library?.removePdfs,
        forgetPdfPath,
        clearSelection: selection.clear,
        removePaperIds: members.removePaperIds,
        reload,
        notify,
        notifyError,
        onDeleted: (gone) => window.dispatchEvent(new CustomEvent(PAPERS_DELETED_EVENT, { detail: { ids: gone } })),
        onProgress: (done, total) => setDeleting({ done, total }),
      }).finally(() => {
        deletingRef.current = false;
        setDeleting(null);
      });
    },
    [client, selection.clear, members.removePaperIds, reload, notify, notifyError],
  );
  const saveCitedWork = useCallback(
    async (work: CitedWork) => {
      await saveAndWait(citedWorkToPaper(work));
      reload();
    },
    [saveAndWait, reload],
  );

  const closeCommon = useCallback(() => setCommonView(false), []);
  const showAll = useCallback(() => {
    setCommonView(false);
    setActiveCollection(null);
  }, []);
  const showCollection = useCallback((name: string) => {
    setActiveCollection(name);
    setCommonView(false);
  }, []);
  const showCommon = useCallback(() => {
    setCommonScope(activeCollection);
    setCommonView(true);
    setActiveCollection(null);
  }, [activeCollection]);
  const openImport = useCallback(() => setImportOpen(true), []);

  const toggleColumn = (column: OptionalColumn) => {
    const next = { ...columns, [column]: !columns[column] };
    setColumns(next);
    saveColumns(next);
  };
  const sortBy = (field: SortField) => {
    const next = nextSortKey(sortKey, field);
    setSortKey(next);
    saveSortKey(next);
  };
  const onContextMenu = useCallback((id: string, event: MouseEvent) => selection.openContextMenu(id, event), [selection.openContextMenu]);
  const onOpenPdf = useCallback((paper: Paper) => void openPdf(paper), [openPdf]);

  const blankQuery = query.trim() === '';
  const empty =
    loading || error !== null || papers.length > 0 || !blankQuery ? (
      <EmptyState
        variant="fill"
        title={
          loading ? (
            <>
              Loading your library
              <AnimatedDots />
            </>
          ) : (
            error ?? 'No papers match these filters'
          )
        }
      />
    ) : (
      <EmptyLibraryPanel onDrop={onDrop} onFiles={startFiles} onPaths={startFiles} onAdded={reload} />
    );

  const selectedPaper = selection.selectedPaper;
  const menuPaper = selection.selectedIds.length === 1 ? selectedPaper : null;
  const center = commonView ? (
    <CommonCitationsView
      scope={commonScope}
      onScopeChange={setCommonScope}
      collections={collectionList.collections}
      memberIdsOf={members.memberIdsOf}
      papers={papers}
      saveCitedWork={saveCitedWork}
      onClose={closeCommon}
    />
  ) : (
    <div className="lib-center">
      {citeSummary && <CiteSummaryBanner summary={citeSummary} onDismiss={() => setCiteSummary(null)} />}
      <div className="lib-bar">
        <span className="lib-count">{activeCollection === null ? `${shown.length} in library` : `${shown.length} in "${activeCollection}"`}</span>
        <FilterMenu filters={filters} onChange={setFilters} tags={tags} />
      </div>
      <LibraryTable
        papers={shown}
        columns={columns}
        sortKey={sortKey}
        selectedSet={selection.selectedSet}
        activeId={selection.activeId}
        isIndexing={queue.isIndexing}
        empty={empty}
        onSort={sortBy}
        onToggleColumn={toggleColumn}
        onSelect={selection.selectPaper}
        onKey={selection.onKey}
        onContextMenu={onContextMenu}
        onOpenPdf={onOpenPdf}
        onFiles={startFiles}
        resultsKey={resultsKey}
      />
    </div>
  );

  return (
    <>
      <SectionLayout
        className="section-view section-references lib-section"
        left={
          <SidePanel side="left" open={panels.leftOpen} onOpenChange={panels.setLeftOpen} header="Library">
            <LibrarySidebar
              total={papers.length}
              collections={collectionList.collections}
              counts={members.collectionCounts}
              activeCollection={activeCollection}
              commonView={commonView}
              importing={queue.active}
              onAll={showAll}
              onCollection={showCollection}
              onCommon={showCommon}
              onAddCollection={collectionList.add}
              onRenameCollection={members.renameCollection}
              onRemoveCollection={members.removeCollection}
              onImport={openImport}
            />
          </SidePanel>
        }
        centerBar={
          commonView ? undefined : (
            <SearchField value={query} onChange={setQuery} placeholder="Search your library — titles, authors, journals, abstracts…" inputProps={{ 'aria-label': 'Search your library' }} />
          )
        }
        center={<div className="section-center" data-section="references">{center}</div>}
        right={
          <LibraryInspector
            open={panels.rightOpen}
            onOpenChange={panels.setRightOpen}
            tab={inspectorTab}
            onTab={setInspectorTab}
            agent={agent}
            selectedIds={selection.selectedIds}
            selectedPaper={selectedPaper}
            collections={collectionList.collections}
            membershipForPaper={members.membershipForPaper}
            toggleOne={members.toggleOne}
            addMany={members.addMany}
            addCollection={collectionList.add}
            deleteRefs={removeRefs}
            deleting={deleting}
            reload={reload}
            saveCitedWork={saveCitedWork}
            citeToManuscript={cite}
            isIndexing={queue.isIndexing}
            trackIndex={queue.trackIndex}
            citedOpen={citedOpen}
            setCitedOpen={setCitedOpen}
          />
        }
      />
      {importOpen && <ImportDialog onClose={() => setImportOpen(false)} onFiles={startFiles} onPaths={startFiles} />}
      {selection.menuPoint && selection.selectedIds.length > 0 && (
        <ReferenceContextMenu
          point={selection.menuPoint}
          count={selection.selectedIds.length}
          canOpenPdf={menuPaper !== null && hasOpenablePdf(menuPaper, queue.isIndexing(menuPaper.id))}
          activeCollection={activeCollection}
          collections={collectionList.collections}
          onOpenPdf={() => menuPaper && void openPdf(menuPaper)}
          onAddToCollection={(name) => members.addMany(selection.selectedIds, name)}
          onCreateCollection={(name) => {
            collectionList.add(name);
            members.addMany(selection.selectedIds, name);
          }}
          onRemoveFromCollection={() => activeCollection !== null && members.removeMany(selection.selectedIds, activeCollection)}
          onCite={(manuscript) => {
            const ids = selection.selectedIds;
            if (!client || ids.length === 0) return;
            void cite(ids, manuscript).then(setCiteSummary);
          }}
          onDelete={() => removeRefs(selection.selectedIds)}
          onClose={selection.closeContextMenu}
        />
      )}
    </>
  );
}

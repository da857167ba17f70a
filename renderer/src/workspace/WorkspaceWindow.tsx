// The manuscript workspace: composes the project, its buffers and tabs, the sidebar, the
// editors, the compile pipeline and the preview. Each concern lives in its own unit; this
// window only wires them.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { oskel, unsavedWork, type OpenedProject } from '../bridge';
import { EmptyState, SegmentedControl, ToolbarSlot, useConfirm, useSectionPanels, useToast } from '../kit';
import { BufferStore, conflictedMessage, dirtyPaths as dirtyOf, hasConflicts } from './buffers';
import { COLLAB_FLUSHED_EVENT, treeHasFile, useWorkspaceCollab } from './collab';
import { CompileToolbar } from './compile/CompileToolbar';
import type { PaneView } from './compile/compileController';
import { useSourceJumps } from './compile/useSourceJumps';
import { ConflictBanner, EditorPane } from './editor/EditorPane';
import { ManuscriptView, type ManuscriptViewHandle } from './editor/ManuscriptView';
import { findCitationsPrompt, type SourceEditorHandle } from './editor/SourceEditor';
import type { TypingLine } from './editor/manuscript';
import { useManuscriptAssembly } from './editor/useManuscriptAssembly';
import { useOutline } from './editor/useOutline';
import { useReveal } from './editor/useReveal';
import { EditorTabStrip } from './EditorTabStrip';
import { FormatPicker, type ManuscriptFormat } from './FormatPicker';
import { useWorkspaceHistory } from './history';
import { mainTexCandidates } from './mainTex';
import { MainTexChooser } from './MainTexChooser';
import { PreviewPane } from './preview/PreviewPane';
import { useExternalChanges } from './project/useExternalChanges';
import { useTreeOperations } from './project/useTreeOperations';
import { useWorkspaceProject } from './project/useWorkspaceProject';
import { ReferenceView, referenceTabTitle, type ReferenceDoc } from './ReferenceView';
import { useProjectIndexing } from './sidebar/useProjectIndexing';
import { ReferencesPanel } from './sidebar/ReferencesPanel';
import { WorkspaceSidebar } from './sidebar/WorkspaceSidebar';
import { discardQuestion, fileName } from './tabs';
import { useCompileTargets, useWorkspaceCompile } from './useCompile';
import { useMainTex } from './useMainTex';
import { useWorkspaceTabs } from './useWorkspaceTabs';
import { WorkspaceContext, type WorkspaceApi } from './WorkspaceContext';
import { useWorkspaceAgent } from './agent/useWorkspaceAgent';
import { WorkspaceInspector } from './WorkspaceInspector';
import './workspace.css';

export { placeholderName } from './project/useWorkspaceProject';
export type { ReferenceDoc } from './ReferenceView';

export interface WorkspaceWindowProps {
  empty?: boolean;
  openDoc?: ReferenceDoc | null;
  openRoot?: string | null;
  openedProject?: OpenedProject | null;
  openRootRequestId?: string | number;
  isActive?: boolean;
  /** The manuscript record of the open folder, once the frame knows it. */
  manuscriptId?: string | null;
  /** Lets the frame ask before a workspace with unsaved edits is closed. */
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
}

const PANE_VIEWS: { v: PaneView; label: string }[] = [
  { v: 'split', label: 'Writing + Reading' },
  { v: 'editor', label: 'Writing' },
  { v: 'pdf', label: 'Reading' },
];

export function WorkspaceWindow({ empty = false, openDoc = null, openRoot = null, openedProject = null, openRootRequestId, isActive = true, manuscriptId = null, registerCloseGuard }: WorkspaceWindowProps) {
  const { confirm, confirmDialog } = useConfirm();
  const { notify, notifyError } = useToast();
  const store = useMemo(() => new BufferStore(() => oskel()?.project), []);
  const buffers = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const dirty = dirtyOf(buffers);
  const confirmDiscard = useCallback(
    (paths: string[]) => {
      const text = discardQuestion(paths);
      return text === null ? Promise.resolve(true) : confirm({ title: text, confirmLabel: 'Discard', danger: true });
    },
    [confirm],
  );
  const mayLeave = useCallback(() => confirmDiscard(dirtyOf(store.getSnapshot())), [confirmDiscard, store]);

  // ---- Project, main file, tabs ----
  const ws = useWorkspaceProject({ openRoot, openedProject, openRootRequestId, mayLeave });
  const { project, busy, root, session } = ws;
  const rootRef = useRef(root);
  rootRef.current = root;
  const refreshTree = useCallback(() => session.refreshTree(), [session]);
  const open = root !== null;
  useEffect(() => store.setRoot(project?.root ?? null), [store, project?.root]);
  const main = useMainTex(project, root, store);
  const { mainTex } = main;
  const tabs = useWorkspaceTabs(store, mainTex, confirmDiscard);
  const { activeTab, activePath, closeWhere } = tabs;
  // A new root closes file and version tabs; reference tabs stay.
  useEffect(() => closeWhere((t) => t.kind !== 'reference'), [closeWhere, project?.root]);
  const showingManuscript = !!mainTex && !activePath;
  const [activeHeading, setActiveHeading] = useState<number | null>(null);
  const [indexRefresh, setIndexRefresh] = useState(0);
  useEffect(() => setIndexRefresh(0), [project?.root]);
  const reindex = useCallback(() => setIndexRefresh((n) => n + 1), []);
  const indexing = useProjectIndexing(root, indexRefresh);
  // What the project search shows is read from disk: every change there runs it again.
  const [diskRevision, setDiskRevision] = useState(0);
  const diskChanged = useCallback(() => setDiskRevision((n) => n + 1), []);

  // ---- Manuscript, reveals, compile ----
  const [typingLine, setTypingLine] = useState<TypingLine | null>(null);
  const { assembled, getSource } = useManuscriptAssembly(mainTex, root, project?.tree, buffers, store, tabs.tabs, typingLine);
  const outlineSource = mainTex ?? activePath;
  const outline = useOutline(root, outlineSource, outlineSource ? getSource(outlineSource) : undefined, getSource);
  const editorRef = useRef<SourceEditorHandle | null>(null);
  const manuscriptRef = useRef<ManuscriptViewHandle | null>(null);
  // A cite goes to the caret of the file editor; with no file editor shown (the assembled
  // manuscript among them), to the clipboard, and the user is told where it went.
  const cite = useCallback(
    (key: string) => {
      const text = `\\cite{${key}}`;
      if (!showingManuscript && editorRef.current?.insertAtCursor(text)) return;
      const copying = navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error('no clipboard'));
      copying.then(
        () => notify(`${text} is on the clipboard: paste it where it belongs`, 'info'),
        (error) => notifyError(error, `Couldn't copy ${text}`),
      );
    },
    [showingManuscript, notify, notifyError],
  );
  const reveal = useReveal({
    mainTex,
    assembled,
    getSource,
    activePath,
    showingManuscript,
    editorRef,
    manuscriptRef,
    showManuscript: tabs.showManuscript,
    openEditorPreviewTab: tabs.openEditorPreviewTab,
    openFilePreview: tabs.openFilePreview,
  });
  const chooseMainTex = useCallback(
    (path: string) => {
      main.choose(path);
      tabs.showManuscript();
    },
    [main, tabs],
  );

  const saveFile = useCallback((path: string) => store.save(path), [store]);
  const saveAll = useCallback(() => Promise.all(dirtyOf(store.getSnapshot()).map((p) => store.save(p).catch(() => {}))), [store]);
  const { markdownTarget, compileTarget } = useCompileTargets(activePath, mainTex);
  const live = useWorkspaceCollab({
    root,
    activePath,
    activeContent: activePath ? (buffers.buffers.get(activePath)?.content ?? null) : null,
    getAnchor: () => editorRef.current?.currentSelection()?.from ?? null,
    onJump: (line) => void editorRef.current?.revealMatch(line, 0, 0, 'start'),
  });
  const collab = live.collab;
  const collabRef = useRef(collab);
  collabRef.current = collab;
  const flushCollab = collab.ready ? collab.flush : null;
  const { controller, state: compile, summary, raw } = useWorkspaceCompile({ root, projectOpen: open, compileTarget, markdownTarget, dirtyPaths: dirty, saveFile, flushCollab });
  const { jumpToIssue, canReach, reverseSync } = useSourceJumps({ root, mainTex, compileTarget, assembled, tree: project?.tree, controller, onRevealSource: reveal.onRevealSource });

  // ---- The disk, the tree and the close guard ----
  const { checkExternal } = useExternalChanges({
    store,
    rootRef,
    isActive,
    treeError: ws.treeError,
    refreshTree,
    closeMissingEditorTabs: tabs.closeMissingEditorTabs,
    renameTabs: tabs.renameTabs,
    reindex,
    onDiskChange: diskChanged,
    // A ready live session takes disk changes into its shared files first.
    beforeBufferCheck: () => (collabRef.current.ready ? collabRef.current.injectDisk() : null),
  });
  // A live session can bring files this folder did not have: the tree shows them.
  const tree = project?.tree;
  useEffect(() => {
    const onFlushed = (event: Event) => {
      const paths = (event as CustomEvent<{ paths?: string[] }>).detail?.paths ?? [];
      if (paths.some((p) => !treeHasFile(tree ?? [], p))) void refreshTree().catch(() => {});
    };
    window.addEventListener(COLLAB_FLUSHED_EVENT, onFlushed);
    return () => window.removeEventListener(COLLAB_FLUSHED_EVENT, onFlushed);
  }, [tree, refreshTree]);
  const treeOps = useTreeOperations({
    store,
    rootRef,
    refreshTree,
    closeMissingEditorTabs: tabs.closeMissingEditorTabs,
    renameTabs: tabs.renameTabs,
    openEditorPreviewTab: tabs.openEditorPreviewTab,
    openEditorPinnedTab: tabs.openEditorPinnedTab,
  });
  // Before the page goes: saves under way end first; a live session writes what it holds, and
  // buffers whose text is then on disk count as saved.
  useEffect(() => {
    const flushLive = async () => {
      if (!collabRef.current.ready) return;
      await collabRef.current.flush();
      await store.checkExternal();
    };
    return unsavedWork.register({
      flush: async () => {
        // What the session could not write stays unsaved and is listed to the user.
        await flushLive().catch((error: unknown) => console.error('[workspace] the live session could not write what it holds before the page goes:', error));
        await store.settled();
      },
      unsaved: () => [...new Set([...dirtyOf(store.getSnapshot()), ...(collabRef.current.ready ? collabRef.current.failedPaths : [])])],
      save: async ({ unattended }) => {
        await flushLive();
        // A change on disk not noticed yet is a conflict all the same.
        await store.checkExternal();
        const dirty = dirtyOf(store.getSnapshot());
        if (unattended) {
          const aside = await Promise.all(dirty.map(async (p) => [p, await store.saveUnattended(p)] as const));
          return aside.flatMap(([p, to]) => (to ? [`${p} changed on disk: its unsaved edits were written to ${to}`] : []));
        }
        // The user is there: a file changed on disk is theirs to resolve, never written over.
        const conflicted = dirty.filter((p) => store.get(p)?.conflictDisk != null);
        await Promise.all(dirty.filter((p) => !conflicted.includes(p)).map((p) => store.save(p)));
        if (conflicted.length > 0) throw new Error(conflictedMessage(conflicted));
      },
    });
  }, [store]);
  useEffect(() => {
    registerCloseGuard?.(mayLeave);
    return () => registerCloseGuard?.(null);
  }, [registerCloseGuard, mayLeave]);

  // ---- Reference tabs ----
  const [references, setReferences] = useState<Map<string, ReferenceDoc>>(new Map());
  const lastDoc = useRef<string | null>(null);
  useEffect(() => {
    if (!openDoc || openDoc.id === lastDoc.current) return;
    lastDoc.current = openDoc.id;
    setReferences((m) => new Map(m).set(openDoc.id, openDoc));
    tabs.openTab({ id: `reference:${openDoc.id}`, kind: 'reference', title: referenceTabTitle(openDoc), payload: { paperId: openDoc.id } });
    // Only a new document opens a tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openDoc]);

  // ---- Seeding a new manuscript ----
  const [pickerDismissed, setPickerDismissed] = useState<Set<string>>(new Set());
  const dismissPicker = useCallback((at: string) => setPickerDismissed((s) => new Set(s).add(at)), []);
  const showPicker = !!project?.isNew && project.tree.length === 0 && !!root && !pickerDismissed.has(root);
  const seed = async (format: ManuscriptFormat) => {
    if (!root) return;
    dismissPicker(root);
    try {
      const path = await oskel()?.project?.seedManuscript?.(root, format, 'single');
      if (path) {
        await refreshTree();
        tabs.openEditorPinnedTab(path);
      }
    } catch {
      // Seeding failures are silent.
    }
  };

  // ---- What plug-in panels see ----
  const api: WorkspaceApi = useMemo(
    () => ({
      project,
      root,
      mainTex,
      activePath,
      buffers: store,
      openEditorPreviewTab: tabs.openEditorPreviewTab,
      openEditorPinnedTab: tabs.openEditorPinnedTab,
      openTab: tabs.openTab,
      closeWorkspaceTab: tabs.closeWorkspaceTab,
      chooseMainTex,
      saveFile,
      refreshTree,
      closeMissingEditorTabs: tabs.closeMissingEditorTabs,
      onRevealSource: reveal.onRevealSource,
      async prepareHistorySnapshot() {
        const snapshot = store.getSnapshot();
        if (hasConflicts(snapshot)) throw new Error('Resolve disk conflicts before saving or restoring a version.');
        if (collabRef.current.ready) await collabRef.current.flush();
        else await Promise.all(dirtyOf(snapshot).map((p) => store.save(p)));
      },
      async afterHistoryRestore() {
        const read = await refreshTree().then(
          (tree) => ({ tree, error: null as unknown }),
          (error: unknown) => ({ tree: null, error }),
        );
        if (read.tree) tabs.closeMissingEditorTabs(read.tree);
        controller.reset();
        reveal.clear();
        reindex();
        checkExternal();
        // The rest is refreshed; a tree that could not be read is the restore's warning.
        if (read.error !== null) throw read.error;
      },
    }),
    [project, root, mainTex, activePath, store, tabs, chooseMainTex, saveFile, refreshTree, reveal, controller, reindex, checkExternal],
  );

  const history = useWorkspaceHistory({
    root,
    activeTab,
    openTab: tabs.openTab,
    closeTab: (id) => void tabs.closeWorkspaceTab(id),
    showManuscript: tabs.showManuscript,
    hasConflicts: hasConflicts(buffers),
    prepareHistorySnapshot: api.prepareHistorySnapshot,
    afterHistoryRestore: api.afterHistoryRestore,
  });

  // ---- Layout ----
  const { leftOpen, setLeftOpen, rightOpen, setRightOpen } = useSectionPanels({ enabled: isActive, aiScope: 'workspace' });
  const activeBuffer = activePath ? buffers.buffers.get(activePath) : undefined;
  const markdownOpen = compile.markdownOpen && !!markdownTarget;
  const previewOpen = !!compile.pdf || markdownOpen;
  const referenceActive = activeTab?.kind === 'reference';
  const busyCompiling = compile.mode !== null;
  const agent = useWorkspaceAgent({
    isActive,
    project,
    root,
    manuscriptId,
    mainTex,
    activePath,
    activeTab,
    showingManuscript,
    dirtyPaths: dirty,
    compile,
    markdownShown: markdownOpen,
    editorRef,
    manuscriptRef,
    setRightOpen,
    setPaneView: controller.setView,
    openFile: tabs.openEditorPreviewTab,
    checkExternal,
    refreshTree,
  });

  const toolbar = (
    <CompileToolbar
      button={{ projectOpen: open, markdownTarget, compileTarget, bridgeAvailable: !!oskel()?.project?.compileLatex, busy: busyCompiling, backgroundReady: controller.backgroundReady() }}
      compile={compile}
      summary={summary}
      onCompile={() => void controller.compile()}
      onJump={jumpToIssue}
      onShowLog={controller.showLogView}
    >
      {previewOpen && !referenceActive && !history.view && <SegmentedControl value={compile.view} onChange={controller.setView} options={PANE_VIEWS} />}
      {history.button}
      {live.toggle}
    </CompileToolbar>
  );

  const emptyState = (): ReactNode => {
    if (!project) return busy ? <EmptyState title="Opening manuscript…" body="Preparing the workspace." /> : <EmptyState title="No manuscript open" body={empty ? 'Choose a manuscript from Home to start reading and writing.' : 'Open a paper from References or choose a manuscript from Home.'} />;
    if (busy) return <EmptyState title={project.name} body="Loading files…" />;
    if (main.chooser) return <MainTexChooser projectName={project.name} candidates={mainTexCandidates(project.tree)} onChoose={chooseMainTex} />;
    return <EmptyState title={project.name} body="Select a file from the tree to start editing." />;
  };

  const findCitations = (text: string) => {
    const prompt = findCitationsPrompt(text);
    if (prompt.trim()) window.dispatchEvent(new CustomEvent('oskel:ask-ai', { detail: { prompt } }));
  };

  const leftPane = (
    <div className="ws-left-pane">
      <EditorTabStrip
        tabs={tabs.tabs.tabs.filter((t) => t.kind === 'editor')}
        activeId={tabs.tabs.activeId}
        manuscript={mainTex ? { shown: showingManuscript, onShow: tabs.showManuscript, dirty: assembled.segments.some((s) => buffers.buffers.get(s.path)?.dirty) } : null}
        buffers={buffers.buffers}
        onActivate={tabs.activate}
        onPin={tabs.pin}
        onClose={(id) => void tabs.closeWorkspaceTab(id)}
        badge={agent.tabBadge}
      />
      {showingManuscript ? (
        <ManuscriptView
          ref={manuscriptRef}
          assembled={assembled}
          rootPath={mainTex!}
          getSource={getSource}
          onEditFile={(path, text) => store.edit(path, text)}
          onSave={() => void saveAll()}
          onActiveHeadingChange={setActiveHeading}
          onFindCitations={findCitations}
          onTypingLine={setTypingLine}
        />
      ) : activePath && activeBuffer ? (
        <EditorPane
          ref={editorRef}
          path={activePath}
          buffer={activeBuffer}
          onEdit={(text) => {
            if (activeTab?.preview) tabs.pin(activeTab.id);
            store.edit(activePath, text);
          }}
          onSave={() => void store.save(activePath).catch(() => {})}
          onResolve={(choice) => store.resolveConflict(activePath, choice)}
          onFindCitations={findCitations}
          collab={live.binding}
        />
      ) : activePath ? (
        <EmptyState title={fileName(activePath)} body={buffers.error ?? 'Loading files…'} />
      ) : (
        emptyState()
      )}
      {showingManuscript &&
        dirty
          .filter((p) => buffers.buffers.get(p)?.conflictDisk != null)
          .map((p) => (
            <div key={p} className="ws-conflict-file">
              <span className="ws-dim">{p}</span>
              <ConflictBanner onResolve={(choice) => store.resolveConflict(p, choice)} />
            </div>
          ))}
    </div>
  );

  const showLog = compile.showLog || (!!compile.error && !compile.pdf);
  const rightPane = (previewOpen || !!compile.error) && compile.view !== 'editor' && (
    <PreviewPane
      view={compile.view}
      markdown={markdownOpen && activePath ? { path: activePath, text: activeBuffer?.content ?? '', onClose: controller.closePreview } : null}
      log={
        showLog
          ? { summary, raw, target: compileTarget, busy: busyCompiling, hasPdf: !!compile.pdf, onRecompile: () => void controller.compile(), onBack: controller.hideLog, onJump: jumpToIssue, canReach }
          : null
      }
      pdf={compile.pdf ? { dataUrl: compile.pdf.result.pdfDataUrl, onReverseSync: (page, x, y) => void reverseSync(page, x, y) } : null}
    />
  );

  const reference = referenceActive ? references.get(activeTab!.payload.paperId as string) : undefined;
  const leftHidden = compile.view === 'pdf' && previewOpen;

  return (
    <WorkspaceContext.Provider value={api}>
      <div
        className="ws-root"
        data-testid="workspace"
        data-root={root ?? ''}
        data-main-tex={mainTex ?? ''}
        data-conflicts={hasConflicts(buffers) ? 'yes' : 'no'}
        data-compile-scheduled={compile.scheduled ? 'yes' : 'no'}
        data-live-panel={live.panel ? 'shown' : undefined}
      >
        <ToolbarSlot active={isActive}>{toolbar}</ToolbarSlot>
        <div className="ws-body">
          <WorkspaceSidebar
            open={leftOpen}
            onOpenChange={setLeftOpen}
            outline={{ items: outline, activeIndex: showingManuscript ? activeHeading : null, onReveal: reveal.revealOutlineRow }}
            files={{ project, busy, error: ws.openError ?? ws.treeError, indexing, activePath: showingManuscript ? null : activePath, ops: treeOps, fileBadge: agent.fileBadge }}
            search={{ root, run: oskel()?.project?.search, onOpenMatch: reveal.openSearchMatch, revision: diskRevision }}
            references={<ReferencesPanel root={root} manuscriptId={root ? manuscriptId : null} onCite={cite} manuscriptText={mainTex ? assembled.text : ''} />}
            onViewChange={agent.onSidebarView}
          />
          <main className="ws-main">
            {reference ? (
              <ReferenceView title={activeTab!.title} doc={reference} />
            ) : history.view ? (
              history.view
            ) : (
              <div className="ws-panes">
                {!leftHidden && leftPane}
                {rightPane}
              </div>
            )}
          </main>
          <WorkspaceInspector open={rightOpen} onOpenChange={setRightOpen} tabs={agent.inspectorTabs} />
        </div>
        {live.panel}
        {history.dialog}
        {confirmDialog}
        {showPicker && <FormatPicker projectName={project?.name ?? ''} onChoose={(format) => void seed(format)} onSkip={() => dismissPicker(root!)} />}
      </div>
    </WorkspaceContext.Provider>
  );
}

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { FileText, Loader2, Play, X } from 'lucide-react';
import { oskel, type OpenedProject, type ProjectTreeNode } from '../bridge';
import { Button, Dialog, DialogBody, DialogHeader, EmptyState, PanelCollapseButton, SegmentedControl, SidePanel, ToolbarSlot, useConfirm, useSectionPanels } from '../kit';
import { BufferStore, dirtyPaths as dirtyOf, hasConflicts } from './buffers';
import { issueJumpTarget, type CompileIssue } from './compile/compileLog';
import { normalizePath, type PaneView } from './compile/compileController';
import { ConflictBanner, EditorPane } from './editor/EditorPane';
import { ManuscriptView, type ManuscriptViewHandle } from './editor/ManuscriptView';
import { assembleManuscript, includeTargets, virtualLineFor } from './editor/manuscript';
import { OutlinePanel } from './editor/OutlinePanel';
import { findCitationsPrompt, type SourceEditorHandle } from './editor/SourceEditor';
import { mainTexCandidates, pickMainTex, storeMainTex } from './mainTex';
import { PreviewPane } from './preview/PreviewPane';
import { installSynctexBridge } from './preview/synctex';
import { FileTree, type TreeOperations } from './sidebar/FileTree';
import { ProjectSearchPanel } from './sidebar/ProjectSearchPanel';
import { useProjectIndexing } from './sidebar/useProjectIndexing';
import { activateTab, closeTab, closeTabsWhere, discardQuestion, editorTab, EMPTY_TABS, fileName, openPreviewTab, openTab, pinTab, tabPath, type TabState } from './tabs';
import { useWorkspaceCompile } from './useCompile';
import './workspace.css';

export interface ReferenceDoc {
  id: string;
  title?: string;
  authors?: string;
  year?: number | string;
  venue?: string;
  abstract?: string;
}

export interface WorkspaceWindowProps {
  empty?: boolean;
  openDoc?: ReferenceDoc | null;
  openRoot?: string | null;
  openedProject?: OpenedProject | null;
  openRootRequestId?: string | number;
  isActive?: boolean;
  /** Lets the frame ask before a workspace with unsaved edits is closed. */
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
}

type SidebarView = 'outline' | 'files' | 'references' | 'search';
const SIDEBAR_VIEWS: { v: SidebarView; label: string; title?: string }[] = [
  { v: 'outline', label: 'Outline' },
  { v: 'files', label: 'Files' },
  { v: 'references', label: 'Refs', title: 'References' },
  { v: 'search', label: 'Search' },
];
const PANE_VIEWS: { v: PaneView; label: string }[] = [
  { v: 'split', label: 'Writing + Reading' },
  { v: 'editor', label: 'Writing' },
  { v: 'pdf', label: 'Reading' },
];

export const placeholderName = (root: string) => root.replace(/[/\\]+$/, '').split(/[/\\]/).pop() || root;
const isMarkdownPath = (path: string | null) => !!path && /\.(md|markdown)$/i.test(path);

function filesOf(tree: ProjectTreeNode[]): Set<string> {
  const out = new Set<string>();
  const walk = (nodes: ProjectTreeNode[]) => nodes.forEach((n) => (n.type === 'dir' ? walk(n.children ?? []) : out.add(n.path)));
  walk(tree);
  return out;
}

export function WorkspaceWindow({ empty = false, openDoc = null, openRoot = null, openedProject = null, openRootRequestId, isActive = true, registerCloseGuard }: WorkspaceWindowProps) {
  const [project, setProject] = useState<OpenedProject | null>(null);
  const [busy, setBusy] = useState(false);
  const [projectError, setProjectError] = useState<string | null>(null);
  const [tabs, setTabs] = useState<TabState>(EMPTY_TABS);
  const [mainTex, setMainTex] = useState<string | null>(null);
  const [chooser, setChooser] = useState(false);
  const [sidebar, setSidebar] = useState<SidebarView>('outline');
  // The left panel follows the frame's panel toggles while this tab is active; the right toggle is the workspace's agent scope.
  const { leftOpen, setLeftOpen } = useSectionPanels({ enabled: isActive, aiScope: 'workspace' });
  const { confirm, confirmDialog } = useConfirm();
  const [indexRefresh, setIndexRefresh] = useState(0);
  const [pickerDismissed, setPickerDismissed] = useState<Set<string>>(new Set());
  const [activeHeading, setActiveHeading] = useState<number | null>(null);
  const [references, setReferences] = useState<Map<string, ReferenceDoc>>(new Map());
  const store = useMemo(() => new BufferStore(() => oskel()?.project), []);
  const buffers = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const editorRef = useRef<SourceEditorHandle | null>(null);
  const manuscriptRef = useRef<ManuscriptViewHandle | null>(null);
  const pendingReveal = useRef<{ path: string; line: number } | null>(null);
  const pendingVirtualLine = useRef<number | null>(null);
  const [manuscriptRevealRequest, setManuscriptRevealRequest] = useState(0);

  const open = !!project && !busy && !projectError;
  const root = open ? project.root : null;
  const rootRef = useRef(root);
  rootRef.current = root;
  const dirty = dirtyOf(buffers);

  useEffect(() => installSynctexBridge(), []);
  useEffect(() => store.setRoot(project?.root ?? null), [store, project?.root]);

  // ---- Taking a project ----
  const confirmDiscard = useCallback(
    (paths: string[]) => {
      const text = discardQuestion(paths);
      return text === null ? Promise.resolve(true) : confirm({ title: text, confirmLabel: 'Discard', danger: true });
    },
    [confirm],
  );

  const openProjectAt = useCallback(async (folder: string) => {
    const bridge = oskel()?.project;
    if (!bridge?.openRoot) return;
    setBusy(true);
    setProjectError(null);
    const placeholder = { root: folder, name: placeholderName(folder), tree: [] };
    setProject(placeholder);
    try {
      const reply = await bridge.openRoot(folder);
      if (reply) setProject(reply);
      else setProject((p) => (p === placeholder ? null : p));
    } catch (error) {
      setProjectError(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  }, []);

  const adopted = useRef<string | null>(null);
  useEffect(() => {
    if (openedProject && openedProject.root !== project?.root && adopted.current !== openedProject.root) {
      adopted.current = openedProject.root;
      setProject(openedProject);
    }
  }, [openedProject, project?.root]);

  const lastRequest = useRef<string | null>(null);
  const requestSeq = useRef(0);
  useEffect(() => {
    if (!openRoot || openRoot === openedProject?.root) return;
    const key = `${openRootRequestId ?? 'root'}:${openRoot}`;
    if (key === lastRequest.current) return;
    lastRequest.current = key;
    if (openRoot === project?.root) return;
    if (!project) {
      void openProjectAt(openRoot);
      return;
    }
    const seq = ++requestSeq.current;
    void confirmDiscard(dirtyOf(store.getSnapshot())).then((ok) => {
      if (ok && seq === requestSeq.current) void openProjectAt(openRoot);
    });
    // Only a new request is acted on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openRoot, openRootRequestId, openedProject?.root]);

  // A new root closes file and version tabs; reference tabs stay.
  useEffect(() => {
    setTabs((s) => closeTabsWhere(s, (t) => t.kind !== 'reference'));
    setMainTex(null);
    setChooser(false);
    setIndexRefresh(0);
  }, [project?.root]);

  // ---- Tabs and buffers ----
  const activeTab = tabs.tabs.find((t) => t.id === tabs.activeId);
  const activePath = tabPath(activeTab);

  const openEditorPinnedTab = useCallback(
    (path: string) => {
      void store.open(path);
      setTabs((s) => openTab(s, editorTab(path)));
    },
    [store],
  );
  const showManuscript = useCallback(() => setTabs((s) => ({ tabs: s.tabs.filter((t) => !t.preview || t.id !== s.activeId), activeId: null })), []);
  const openEditorPreviewTab = useCallback(
    (path: string) => {
      void store.open(path);
      if (path === mainTex) return showManuscript();
      if (fileName(path).toLowerCase() === 'main.tex') setTabs((s) => openTab(s, editorTab(path)));
      else setTabs((s) => openPreviewTab(s, editorTab(path)));
    },
    [store, mainTex, showManuscript],
  );

  const closeWorkspaceTab = useCallback(
    async (id: string) => {
      const tab = tabs.tabs.find((t) => t.id === id);
      const path = tabPath(tab);
      if (path && store.get(path)?.dirty && !(await confirmDiscard([path]))) return;
      setTabs((s) => closeTab(s, id));
      if (path) store.drop(path);
    },
    [tabs, store, confirmDiscard],
  );

  const saveFile = useCallback((path: string) => store.save(path), [store]);
  const saveAll = useCallback(() => Promise.all(dirtyOf(store.getSnapshot()).map((p) => store.save(p).catch(() => {}))), [store]);

  const refreshTree = useCallback(async () => {
    const bridge = oskel()?.project;
    const at = rootRef.current;
    if (!bridge?.tree || !at) return null;
    try {
      const tree = await bridge.tree(at);
      if (rootRef.current === at) setProject((p) => (p && p.root === at ? { ...p, tree } : p));
      return tree;
    } catch (error) {
      if (rootRef.current === at) setProjectError(String(error instanceof Error ? error.message : error));
      throw error;
    }
  }, []);

  /** Closes tabs of files that left the tree; a dirty buffer keeps its tab so the edits survive. */
  const closeMissingEditorTabs = useCallback(
    (tree: ProjectTreeNode[]) => {
      const present = filesOf(tree);
      setTabs((s) => closeTabsWhere(s, (t) => t.kind === 'editor' && store.isGone(t.payload.path as string, present)));
      store.forgetVanished(present);
    },
    [store],
  );

  // ---- Main TeX file ----
  const tree = project?.tree;
  useEffect(() => {
    if (!project || !root || !tree) return;
    const candidates = mainTexCandidates(tree);
    if (candidates.length === 0) {
      setChooser(false);
      return;
    }
    const pick = pickMainTex(root, tree);
    if (pick) {
      storeMainTex(root, pick);
      setMainTex(pick);
      setChooser(false);
      void store.open(pick);
    } else {
      setChooser(true);
    }
  }, [project, root, tree, store]);

  const chooseMainTex = useCallback(
    (path: string) => {
      if (!root) return;
      storeMainTex(root, path);
      setMainTex(path);
      setChooser(false);
      void store.open(path);
      showManuscript();
    },
    [root, store, showManuscript],
  );

  // ---- Assembled manuscript ----
  const getSource = useCallback((path: string) => buffers.buffers.get(path)?.content, [buffers]);
  const reachable = useMemo(() => {
    const seen = new Set<string>();
    if (!mainTex) return seen;
    const queue = [mainTex];
    while (queue.length) {
      const path = queue.shift()!;
      if (seen.has(path)) continue;
      seen.add(path);
      const text = buffers.buffers.get(path)?.content;
      if (text !== undefined) queue.push(...includeTargets(path, text));
    }
    return seen;
  }, [mainTex, buffers]);
  const tried = useRef(new Set<string>());
  useEffect(() => {
    tried.current = new Set();
  }, [root, mainTex]);
  useEffect(() => {
    const present = tree ? filesOf(tree) : new Set<string>();
    for (const path of reachable) {
      if (buffers.buffers.has(path) || tried.current.has(path) || !present.has(path)) continue;
      tried.current.add(path);
      void store.open(path);
    }
  }, [reachable, buffers, store, tree]);
  const assembled = useMemo(() => (mainTex ? assembleManuscript(mainTex, getSource) : { text: '', segments: [] }), [mainTex, getSource]);

  // Buffers no tab shows, outside the manuscript and clean, are let go.
  useEffect(() => {
    const shown = new Set(tabs.tabs.filter((t) => t.kind === 'editor').map((t) => t.payload.path as string));
    for (const [path, buffer] of buffers.buffers) if (!shown.has(path) && !reachable.has(path) && !buffer.dirty) store.drop(path);
  }, [tabs, buffers, reachable, store]);

  // ---- Revealing a source line ----
  const showingManuscript = !!mainTex && !activePath;
  const onRevealSource = useCallback(
    (relPath: string, line: number) => {
      const source = getSource(relPath);
      if (mainTex && assembled.segments.length > 0 && source !== undefined) {
        const virtual = virtualLineFor(assembled, relPath, source, line);
        if (virtual != null) {
          pendingReveal.current = null;
          pendingVirtualLine.current = virtual;
          showManuscript();
          setManuscriptRevealRequest((n) => n + 1);
          return;
        }
      }
      pendingVirtualLine.current = null;
      pendingReveal.current = { path: relPath, line };
      void store.open(relPath);
      setTabs((s) => openPreviewTab(s, editorTab(relPath)));
    },
    [getSource, mainTex, assembled, showManuscript, store],
  );
  // Coming from another tab, the manuscript view and its segment editors mount first (their
  // effects run before this one); a segment still loading retries when the assembly changes.
  useEffect(() => {
    const line = pendingVirtualLine.current;
    if (line == null || !showingManuscript) return;
    const frame = requestAnimationFrame(() => {
      if (manuscriptRef.current?.revealVirtualLine(line)) pendingVirtualLine.current = null;
    });
    return () => cancelAnimationFrame(frame);
  }, [showingManuscript, assembled, manuscriptRevealRequest]);
  useEffect(() => {
    const target = pendingReveal.current;
    if (!target || target.path !== activePath || !buffers.buffers.has(target.path)) return;
    const frame = requestAnimationFrame(() => {
      if (editorRef.current?.revealMatch(target.line, 0, 0, 'start')) pendingReveal.current = null;
    });
    return () => cancelAnimationFrame(frame);
  }, [activePath, buffers]);

  // ---- Compile ----
  const markdownTarget = isMarkdownPath(activePath) ? activePath : null;
  const compileTarget = markdownTarget ? null : (mainTex ?? (activePath && /\.tex$/i.test(activePath) ? activePath : null));
  const { controller, state: compile, summary, raw } = useWorkspaceCompile({ root, projectOpen: open, compileTarget, markdownTarget, dirtyPaths: dirty, saveFile });

  const reverseSync = useCallback(
    async (page: number, x: number, y: number) => {
      const pdf = controller.getSnapshot().pdf;
      const lookup = oskel()?.project?.synctexReverse as undefined | ((...a: unknown[]) => Promise<{ relFile?: string; line?: number; unmapped?: true }>);
      if (!pdf || !lookup) return false;
      const where = await lookup(pdf.root, pdf.target, page, x, y).catch(() => null);
      if (!where || where.unmapped || !where.relFile || !where.line) return false;
      onRevealSource(where.relFile, where.line);
      return true;
    },
    [controller, onRevealSource],
  );

  const jumpToIssue = useCallback(
    (issue: CompileIssue) => {
      const target = issueJumpTarget(issue, compileTarget);
      if (!target) return;
      const prefix = root ? `${root.replace(/\/+$/, '')}/` : null;
      const file = prefix && target.file.startsWith(prefix) ? target.file.slice(prefix.length) : target.file;
      onRevealSource(normalizePath(file), target.line);
    },
    [compileTarget, root, onRevealSource],
  );
  const canReach = useCallback(
    (file: string) => {
      if (!mainTex) return true;
      const prefix = root ? `${root.replace(/\/+$/, '')}/` : '';
      const rel = normalizePath(prefix && file.startsWith(prefix) ? file.slice(prefix.length) : file);
      return assembled.segments.some((s) => s.path === rel);
    },
    [mainTex, root, assembled],
  );

  // ---- External changes ----
  const checkExternal = useCallback(() => void store.checkExternal(), [store]);
  useEffect(() => {
    if (isActive) checkExternal();
  }, [isActive, checkExternal]);
  useEffect(() => {
    const events = ['focus', 'oskel:bib-synced', 'kivo:version-restored', 'oskel:collab-flushed'];
    events.forEach((e) => window.addEventListener(e, checkExternal));
    const stop = oskel()?.project?.onChanged?.((payload) => {
      if (!payload || payload.root !== rootRef.current) return;
      if (payload.reason === 'project-session-write') return checkExternal();
      if (payload.reason === 'project-rename' && payload.paths?.length === 2) store.rename(payload.paths[0], payload.paths[1]);
      setIndexRefresh((n) => n + 1);
      refreshTree()
        .then((t) => t && closeMissingEditorTabs(t))
        .catch(() => {})
        .finally(checkExternal);
    });
    return () => {
      events.forEach((e) => window.removeEventListener(e, checkExternal));
      stop?.();
    };
  }, [checkExternal, refreshTree, closeMissingEditorTabs, store]);

  // ---- Close guard and panel toggles ----
  useEffect(() => {
    registerCloseGuard?.(() => confirmDiscard(dirtyOf(store.getSnapshot())));
    return () => registerCloseGuard?.(null);
  }, [registerCloseGuard, confirmDiscard, store]);

  // ---- Reference tabs ----
  const lastDoc = useRef<string | null>(null);
  useEffect(() => {
    if (!openDoc || openDoc.id === lastDoc.current) return;
    lastDoc.current = openDoc.id;
    setReferences((m) => new Map(m).set(openDoc.id, openDoc));
    const author = (openDoc.authors ?? '').split(',')[0].trim();
    const title = `${author}${(openDoc.authors ?? '').includes(',') ? ' et al.' : ''} (${openDoc.year ?? ''})`;
    setTabs((s) => openTab(s, { id: `reference:${openDoc.id}`, kind: 'reference', title, payload: { paperId: openDoc.id } }));
  }, [openDoc]);

  // ---- Tree operations ----
  const treeOps: TreeOperations = useMemo(() => {
    const bridge = () => oskel()?.project;
    const need = () => {
      const b = bridge();
      const r = rootRef.current;
      if (!b || !r) throw 'No workspace is open';
      return [b, r] as const;
    };
    return {
      async createFile(parent, name) {
        const [b, r] = need();
        const path = await b.createFile!(r, parent, name);
        await refreshTree();
        openEditorPreviewTab(path);
      },
      async createFolder(parent, name) {
        const [b, r] = need();
        await b.createFolder!(r, parent, name);
        await refreshTree();
      },
      async rename(path, newName) {
        const [b, r] = need();
        const wasActive = tabPath(tabsRef.current.tabs.find((t) => t.id === tabsRef.current.activeId)) === path;
        const next = await b.rename!(r, path, newName);
        store.rename(path, next);
        setTabs((s) => closeTabsWhere(s, (t) => t.kind === 'editor' && (t.payload.path === path || String(t.payload.path).startsWith(`${path}/`))));
        const t = await refreshTree();
        if (t) closeMissingEditorTabs(t);
        if (wasActive) openEditorPreviewTab(next);
      },
      async trash(path) {
        const [b, r] = need();
        await b.trash!(r, path);
        const t = await refreshTree();
        if (t) closeMissingEditorTabs(t);
      },
      async reveal(path) {
        const [b, r] = need();
        await b.revealPath!(r, path);
      },
      previewFile: openEditorPreviewTab,
      pinFile: openEditorPinnedTab,
    };
  }, [refreshTree, openEditorPreviewTab, openEditorPinnedTab, closeMissingEditorTabs, store]);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;

  const indexing = useProjectIndexing(root, indexRefresh);

  // ---- Seeding a new manuscript ----
  const showPicker = !!project?.isNew && project.tree.length === 0 && !!root && !pickerDismissed.has(root);
  const seed = async (format: 'markdown' | 'latex') => {
    if (!root) return;
    setPickerDismissed((s) => new Set(s).add(root));
    try {
      const path = await oskel()?.project?.seedManuscript?.(root, format, 'single');
      if (path) {
        await refreshTree();
        openEditorPinnedTab(path);
      }
    } catch {
      // Seeding failures are silent.
    }
  };

  const findCitations = (text: string) => {
    const prompt = findCitationsPrompt(text);
    if (prompt.trim()) window.dispatchEvent(new CustomEvent('oskel:ask-ai', { detail: { prompt } }));
  };

  // ---- Rendering ----
  const activeBuffer = activePath ? buffers.buffers.get(activePath) : undefined;
  const markdownOpen = compile.markdownOpen && !!markdownTarget;
  const pdfOpen = !!compile.pdf;
  const previewOpen = pdfOpen || markdownOpen;
  const paneExists = (previewOpen || !!compile.error) && compile.view !== 'editor';
  const leftHidden = compile.view === 'pdf' && previewOpen;
  const referenceActive = activeTab?.kind === 'reference';
  const backgroundReady = controller.backgroundReady();
  const target = markdownTarget ?? compileTarget;
  const bridgeCompile = oskel()?.project?.compileLatex;
  const busyCompiling = compile.mode !== null;
  const disabled = markdownTarget ? !open : !open || !target || !bridgeCompile || busyCompiling;
  const title = !open
    ? 'Open a manuscript workspace first'
    : markdownTarget
      ? `Preview ${markdownTarget}`
      : compileTarget
        ? !bridgeCompile
          ? 'LaTeX compile bridge is unavailable'
          : backgroundReady
            ? `Open latest background build for ${compileTarget}`
            : `Compile ${compileTarget}`
        : 'Choose or open a TeX file first';

  const toolbar = (
    <div className="ws-toolbar" data-testid="workspace-toolbar">
      <Button size="sm" disabled={disabled} title={title} onClick={() => void controller.compile()}>
        {busyCompiling ? <Loader2 size={13} className="ws-spin" /> : <Play size={13} />} {busyCompiling ? 'Compiling…' : markdownTarget ? 'Preview' : 'Compile'}
      </Button>
      <CompileStatusLine compile={compile} summary={summary} backgroundReady={backgroundReady} target={compileTarget} onJump={jumpToIssue} onShowLog={controller.showLogView} />
      {previewOpen && !referenceActive && <SegmentedControl value={compile.view} onChange={controller.setView} options={PANE_VIEWS} />}
    </div>
  );

  const emptyState = () => {
    if (!project) return busy ? <EmptyState title="Opening manuscript…" body="Preparing the workspace." /> : <EmptyState title="No manuscript open" body={empty ? 'Choose a manuscript from Home to start reading and writing.' : 'Open a paper from References or choose a manuscript from Home.'} />;
    if (busy) return <EmptyState title={project.name} body="Loading files…" />;
    if (chooser)
      return (
        <EmptyState
          title={project.name || 'Project'}
          body="Choose the main TeX file for this manuscript."
          action={
            <div className="ws-chooser">
              {mainTexCandidates(project.tree).map((c) => (
                <Button key={c.path} size="sm" variant="secondary" onClick={() => chooseMainTex(c.path)}>
                  {c.path}
                </Button>
              ))}
            </div>
          }
        />
      );
    return <EmptyState title={project.name} body="Select a file from the tree to start editing." />;
  };

  const editorTabs = tabs.tabs.filter((t) => t.kind === 'editor');
  const leftPane = (
    <div className="ws-left-pane">
      {(editorTabs.length > 0 || mainTex) && (
        <div className="ws-tabs" role="tablist" aria-label="Workspace tabs">
          {mainTex && (
            <button type="button" role="tab" aria-selected={showingManuscript} className={`ws-tab${showingManuscript ? ' ws-on' : ''}`} onClick={showManuscript}>
              <FileText size={13} /> Manuscript
            </button>
          )}
          {editorTabs.map((tab) => (
            <div
              key={tab.id}
              role="tab"
              aria-selected={tab.id === tabs.activeId}
              className={`ws-tab${tab.id === tabs.activeId ? ' ws-on' : ''}${tab.preview ? ' ws-preview' : ''}`}
              onClick={() => setTabs((s) => activateTab(s, tab.id))}
              onDoubleClick={() => setTabs((s) => pinTab(s, tab.id))}
              onAuxClick={(e) => e.button === 1 && void closeWorkspaceTab(tab.id)}
            >
              <FileText size={13} />
              <span>{tab.title}</span>
              {buffers.buffers.get(tab.payload.path as string)?.dirty && <span className="ws-dirty-dot" aria-label="Unsaved" />}
              <button
                type="button"
                className="kit-icon-button ws-tab-close"
                aria-label={`Close ${tab.title}`}
                onClick={(e) => {
                  e.stopPropagation();
                  void closeWorkspaceTab(tab.id);
                }}
              >
                <X size={12} />
              </button>
            </div>
          ))}
        </div>
      )}
      {showingManuscript ? (
        <ManuscriptView
          ref={manuscriptRef}
          assembled={assembled}
          rootPath={mainTex!}
          getSource={getSource}
          onEditFile={(path, text) => store.edit(path, text)}
          onSave={() => void saveAll()}
          onActiveHeadingChange={setActiveHeading}
        />
      ) : activePath && activeBuffer ? (
        <EditorPane
          ref={editorRef}
          path={activePath}
          buffer={activeBuffer}
          onEdit={(text) => {
            if (activeTab?.preview) setTabs((s) => pinTab(s, activeTab.id));
            store.edit(activePath, text);
          }}
          onSave={() => void store.save(activePath).catch(() => {})}
          onResolve={(choice) => store.resolveConflict(activePath, choice)}
          onFindCitations={findCitations}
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
  const rightPane = paneExists && (
    <PreviewPane
      view={compile.view}
      markdown={markdownOpen && activePath ? { path: activePath, text: activeBuffer?.content ?? '', onClose: controller.closePreview } : null}
      log={
        showLog
          ? {
              summary,
              raw,
              target: compileTarget,
              busy: busyCompiling,
              hasPdf: pdfOpen,
              onRecompile: () => void controller.compile(),
              onBack: controller.hideLog,
              onJump: jumpToIssue,
              canReach,
            }
          : null
      }
      pdf={compile.pdf ? { dataUrl: compile.pdf.result.pdfDataUrl, onReverseSync: (page, x, y) => void reverseSync(page, x, y) } : null}
    />
  );

  const reference = referenceActive ? references.get(activeTab!.payload.paperId as string) : undefined;

  return (
    <div className="ws-root" data-testid="workspace" data-root={root ?? ''} data-main-tex={mainTex ?? ''} data-conflicts={hasConflicts(buffers) ? 'yes' : 'no'}>
      <ToolbarSlot active={isActive}>{toolbar}</ToolbarSlot>
      <div className="ws-body">
        <SidePanel
          side="left"
          open={leftOpen}
          onOpenChange={setLeftOpen}
          initial={240}
          min={176}
          max={360}
          headerSlot={
            <div className="ws-sidebar-tabs">
              <SegmentedControl value={sidebar} onChange={setSidebar} options={SIDEBAR_VIEWS} />
              <PanelCollapseButton side="left" onPress={() => setLeftOpen(false)} />
            </div>
          }
        >
          <div className="ws-sidebar">
            <div className="ws-sidebar-body">
              {sidebar === 'outline' && (
                <OutlinePanel
                  sourcePath={mainTex ?? activePath}
                  sourceText={getSource(mainTex ?? activePath ?? '')}
                  getSource={getSource}
                  activeIndex={showingManuscript ? activeHeading : null}
                  onReveal={(path, line) => (!showingManuscript && path === activePath ? editorRef.current?.revealMatch(line, 0, 0, 'start') : onRevealSource(path, line))}
                />
              )}
              {sidebar === 'files' && (
                <div className="ws-files">
                  {project ? (
                    <>
                      <div className="ws-files-header" title={project.root}>
                        {project.name}
                        {indexing.status === 'indexing' && <span className="ws-dim"> · indexing…</span>}
                        {indexing.status === 'error' && (
                          <span className="ws-dim" title={indexing.detail ?? undefined}>
                            {' '}
                            · index failed
                          </span>
                        )}
                      </div>
                      {projectError && <div className="ws-error">{projectError}</div>}
                      {busy && project.tree.length === 0 ? <div className="ws-side-empty">Loading files…</div> : <FileTree tree={project.tree} activePath={showingManuscript ? null : activePath} ops={treeOps} />}
                    </>
                  ) : (
                    <div className="ws-side-empty">{projectError ?? (busy ? 'Opening project…' : 'No files in this workspace yet.')}</div>
                  )}
                </div>
              )}
              {sidebar === 'references' && <div className="ws-side-refs" />}
              {sidebar === 'search' && (
                <ProjectSearchPanel
                  root={root}
                  search={oskel()?.project?.search}
                  onOpenMatch={(path, match) => {
                    pendingReveal.current = null;
                    openEditorPreviewTab(path);
                    const reveal = () => editorRef.current?.revealMatch(match.line, match.column, match.endColumn);
                    setTimeout(() => requestAnimationFrame(() => reveal()), 50);
                  }}
                />
              )}
            </div>
          </div>
        </SidePanel>
        <main className="ws-main">
          {reference ? (
            <div className="ws-reference">
              <div className="ws-pane-header">{activeTab!.title}</div>
              <h2>{reference.title}</h2>
              <div className="ws-dim">
                {reference.authors}
                {reference.year ? ` · ${reference.year}` : ''}
                {reference.venue ? ` · ${reference.venue}` : ''}
              </div>
              <p className="ws-abstract">{reference.abstract || 'No abstract available for this reference.'}</p>
              <p className="ws-dim">Full-text PDF isn't available for this reference yet.</p>
            </div>
          ) : (
            <div className="ws-panes">
              {!leftHidden && leftPane}
              {rightPane}
            </div>
          )}
        </main>
      </div>
      {confirmDialog}
      {showPicker && (
        <Dialog label="Choose a starting format" onClose={() => setPickerDismissed((s) => new Set(s).add(root!))}>
          <DialogHeader title="Choose a starting format" closeLabel="Skip" onClose={() => setPickerDismissed((s) => new Set(s).add(root!))} />
          <DialogBody>
            <p>Start “{project?.name || 'this manuscript'}” in one of these formats. You can add more files anytime.</p>
            <div className="ws-formats">
              <button type="button" className="ws-format" onClick={() => void seed('markdown')}>
                <strong>Markdown</strong>
                <span>Lightweight prose with simple, readable syntax.</span>
              </button>
              <button type="button" className="ws-format" onClick={() => void seed('latex')}>
                <strong>LaTeX</strong>
                <span>Full typesetting — math, figures, and citations.</span>
              </button>
              <button type="button" className="ws-format" disabled>
                <strong>Word</strong> <span className="kit-pill">Coming soon</span>
                <span>.docx editing isn’t available yet.</span>
              </button>
            </div>
          </DialogBody>
        </Dialog>
      )}
    </div>
  );
}

function CompileStatusLine({
  compile,
  summary,
  backgroundReady,
  target,
  onJump,
  onShowLog,
}: {
  compile: ReturnType<typeof useWorkspaceCompile>['state'];
  summary: ReturnType<typeof useWorkspaceCompile>['summary'];
  backgroundReady: boolean;
  target: string | null;
  onJump: (issue: CompileIssue) => void;
  onShowLog: () => void;
}) {
  const secs = compile.elapsed > 0 ? `${compile.elapsed}s` : '';
  let body: React.ReactNode = null;
  if (compile.mode === 'background') body = <span>Background build… {secs}</span>;
  else if (compile.mode && compile.progress && compile.progress.downloaded > 0)
    body = (
      <span title={`Fetching ${compile.progress.file} — one-time, cached after this compile`}>
        Downloading LaTeX packages… {compile.progress.downloaded}
        {secs && ` · ${secs}`}
      </span>
    );
  else if (compile.mode)
    body = (
      <span>
        Building… {secs}
        {compile.elapsed > 15 && ' — first compile fetches LaTeX packages (one-time)'}
      </span>
    );
  else if (compile.error) {
    const issue = summary.primaryIssue;
    const jump = issue ? issueJumpTarget(issue, target) : null;
    const shown = issue ? `${issue.file ?? target ?? '?'}${issue.line != null ? `:${issue.line}` : ''}` : '';
    body = (
      <>
        {issue ? (
          <button type="button" className="ws-status-issue" title={`Jump to ${jump ? `${jump.file}:${jump.line}` : shown}${issue.detail ? `\n${issue.detail}` : ''}`} onClick={() => onJump(issue)}>
            {shown} {issue.message}
          </button>
        ) : (
          <span title={compile.error}>{compile.error.split('\n')[0]}</span>
        )}
        <Button size="sm" variant="ghost" onClick={onShowLog}>
          View log
        </Button>
      </>
    );
  } else if (summary.warnings > 0)
    body = (
      <button type="button" className="ws-status-warnings" title="View compile log" onClick={onShowLog}>
        ⚠ {summary.warnings}
      </button>
    );
  else if (backgroundReady) body = <span>PDF ready</span>;
  else if (compile.backgroundError) body = <span title={compile.backgroundError}>Background build failed</span>;
  return (
    <div className="ws-status" data-testid="compile-status">
      {body}
    </div>
  );
}

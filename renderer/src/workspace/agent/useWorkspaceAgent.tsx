// The agent in the workspace: the inspector's "Agent" tab, the prompts the editor and the
// compile log send it, the files it reads and writes, and what it is told the user looks at.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { EditorView } from '@codemirror/view';
import { AgentPanel, onAgentEdit, sameRoot, selectionCut } from '../../agent';
import type { OpenedProject } from '../../bridge';
import type { CompileState, PaneView } from '../compile/compileController';
import type { ManuscriptViewHandle } from '../editor/ManuscriptView';
import type { SourceEditorHandle } from '../editor/SourceEditor';
import { AgentBadge, useAgentFileActivity } from '../sidebar/agentActivity';
import type { WorkspaceTab } from '../tabs';
import type { InspectorTab } from '../WorkspaceInspector';
import './agent.css';

export const ASK_AI_EVENT = 'oskel:ask-ai';

export interface WorkspaceAgentInput {
  isActive: boolean;
  project: OpenedProject | null;
  root: string | null;
  manuscriptId: string | null;
  mainTex: string | null;
  activePath: string | null;
  activeTab: WorkspaceTab | null | undefined;
  showingManuscript: boolean;
  dirtyPaths: string[];
  compile: Pick<CompileState, 'showLog' | 'markdownOpen' | 'pdf' | 'view' | 'error'>;
  markdownShown: boolean;
  editorRef: RefObject<SourceEditorHandle | null>;
  manuscriptRef: RefObject<ManuscriptViewHandle | null>;
  setRightOpen: (open: boolean) => void;
  setPaneView: (view: PaneView) => void;
  openFile: (relPath: string) => void;
  checkExternal: () => void;
  refreshTree: () => Promise<unknown>;
}

/** The editor's part of the view context: caret, selection and the lines in view. */
export function editorViewContext(view: EditorView) {
  const doc = view.state.doc;
  const main = view.state.selection.main;
  const caret = doc.lineAt(main.head);
  const out: Record<string, unknown> = { cursor: { line: caret.number, column: main.head - caret.from + 1 } };
  if (!main.empty) {
    const text = view.state.sliceDoc(main.from, main.to).replace(/\r\n/g, '\n').trim();
    out.selection = { fromLine: doc.lineAt(main.from).number, toLine: doc.lineAt(main.to).number, chars: main.to - main.from, text: selectionCut(text) };
  }
  out.visibleRange = { fromLine: doc.lineAt(view.viewport.from).number, toLine: doc.lineAt(view.viewport.to).number };
  return out;
}

export function workspaceViewContext(input: WorkspaceAgentInput, leftPanel: string) {
  const { project, root, compile, activePath } = input;
  const kind = compile.showLog ? 'compile-log' : input.markdownShown ? 'markdown' : compile.pdf ? 'compiled-pdf' : 'none';
  let editor: Record<string, unknown> | null = null;
  if (input.showingManuscript) {
    const at = input.manuscriptRef.current?.currentSourcePosition();
    if (at) editor = { relPath: at.relFile, dirty: input.dirtyPaths.includes(at.relFile), cursor: { line: at.line, column: 1 } };
  } else if (activePath) {
    const view = input.editorRef.current?.view();
    editor = { relPath: activePath, dirty: input.dirtyPaths.includes(activePath), ...(view ? editorViewContext(view) : {}) };
  }
  return {
    surface: 'workspace',
    currentManuscript: { id: input.manuscriptId ?? undefined, title: project?.name, root: root ?? undefined },
    workspace: {
      root,
      name: project?.name,
      activePath,
      activeTabKind: input.activeTab?.kind,
      selectedMainTexPath: input.mainTex,
      dirtyPaths: input.dirtyPaths,
      leftPanel,
      preview: { open: kind !== 'none', kind, paneView: compile.view, compileError: compile.error ?? undefined },
    },
    editor,
  };
}

export function useWorkspaceAgent(input: WorkspaceAgentInput) {
  const { isActive, root, manuscriptId, setRightOpen, checkExternal, refreshTree } = input;
  const latest = useRef(input);
  latest.current = input;
  const [leftPanel, setLeftPanel] = useState('outline');
  const leftPanelRef = useRef(leftPanel);
  leftPanelRef.current = leftPanel;

  // "Find citations" and "Explain with AI": the panel opens and sends the prompt, once per event.
  const [pendingPrompt, setPendingPrompt] = useState<{ text: string; nonce: number } | null>(null);
  useEffect(() => {
    if (!isActive) return;
    const onAsk = (event: Event) => {
      const prompt = (event as CustomEvent<{ prompt?: unknown } | null>).detail?.prompt;
      if (typeof prompt !== 'string' || prompt.trim() === '') return;
      setRightOpen(true);
      setPendingPrompt((old) => ({ text: prompt, nonce: (old?.nonce ?? 0) + 1 }));
    };
    window.addEventListener(ASK_AI_EVENT, onAsk);
    return () => window.removeEventListener(ASK_AI_EVENT, onAsk);
  }, [isActive, setRightOpen]);

  // The agent writes through the engine: the open buffers and the tree follow its writes, so a
  // later save of the user never silently replaces what the agent wrote.
  useEffect(
    () =>
      onAgentEdit((edit) => {
        if (edit.phase !== 'success' || !root || !sameRoot(edit.root, root)) return;
        checkExternal();
        if (edit.operation === 'create' || edit.operation === 'import') void refreshTree().catch(() => {});
      }),
    [root, checkExternal, refreshTree],
  );

  const activity = useAgentFileActivity(root);
  const getViewContext = useCallback(() => workspaceViewContext(latest.current, leftPanelRef.current), []);
  const openWorkspaceFile = useCallback((relPath: string) => {
    if (latest.current.compile.view === 'pdf') latest.current.setPaneView('editor');
    latest.current.openFile(relPath);
  }, []);

  const inspectorTabs = useMemo<InspectorTab[]>(
    () => [
      {
        id: 'ai',
        label: 'Agent',
        render: (close) => (
          <AgentPanel
            page="workspace"
            hideHeader
            onClose={close}
            projectRoot={root}
            activityManuscriptId={manuscriptId}
            getViewContext={getViewContext}
            onOpenWorkspaceFile={openWorkspaceFile}
            pendingPrompt={pendingPrompt}
          />
        ),
      },
    ],
    [root, manuscriptId, getViewContext, openWorkspaceFile, pendingPrompt],
  );

  return {
    inspectorTabs,
    fileBadge: (path: string) => <AgentBadge activity={activity.get(path)} />,
    tabBadge: (path: string) => <AgentBadge activity={activity.get(path)} compact />,
    onSidebarView: setLeftPanel,
  };
}

// The workspace's own tabs: open files, references, a version. Pure transitions.

export type WorkspaceTabKind = 'editor' | 'reference' | 'version';

export interface WorkspaceTab {
  id: string;
  kind: WorkspaceTabKind;
  title: string;
  payload: Record<string, unknown>;
  preview: boolean;
}

export interface TabState {
  tabs: WorkspaceTab[];
  activeId: string | null;
}

export const EMPTY_TABS: TabState = { tabs: [], activeId: null };

export const fileName = (path: string) => path.split('/').pop() ?? path;

export function editorTab(path: string): Omit<WorkspaceTab, 'preview'> {
  return { id: `editor:${path}`, kind: 'editor', title: fileName(path), payload: { path } };
}

/** Activating another tab removes an active preview tab. */
function activate(state: TabState, id: string): TabState {
  const active = state.tabs.find((t) => t.id === state.activeId);
  const tabs = active && active.preview && active.id !== id ? state.tabs.filter((t) => t.id !== active.id) : state.tabs;
  return { tabs, activeId: id };
}

export function openTab(state: TabState, tab: Omit<WorkspaceTab, 'preview'>): TabState {
  const next = activate(state, tab.id);
  const present = next.tabs.some((t) => t.id === tab.id);
  const tabs = present ? next.tabs.map((t) => (t.id === tab.id ? { ...t, ...tab, preview: false } : t)) : [...next.tabs, { ...tab, preview: false }];
  return { tabs, activeId: tab.id };
}

export function openPreviewTab(state: TabState, tab: Omit<WorkspaceTab, 'preview'>): TabState {
  if (state.tabs.some((t) => t.id === tab.id)) {
    const next = activate(state, tab.id);
    return { tabs: next.tabs.map((t) => (t.id === tab.id ? { ...t, ...tab, preview: t.preview } : t)), activeId: tab.id };
  }
  const fresh = { ...tab, preview: true };
  const active = state.tabs.find((t) => t.id === state.activeId);
  const tabs = active?.preview ? state.tabs.map((t) => (t.id === active.id ? fresh : t)) : [...state.tabs.filter((t) => !t.preview), fresh];
  return { tabs, activeId: tab.id };
}

export function pinTab(state: TabState, id: string): TabState {
  return state.tabs.some((t) => t.id === id && t.preview) ? { ...state, tabs: state.tabs.map((t) => (t.id === id ? { ...t, preview: false } : t)) } : state;
}

export function activateTab(state: TabState, id: string): TabState {
  return state.tabs.some((t) => t.id === id) ? activate(state, id) : state;
}

export function closeTab(state: TabState, id: string): TabState {
  const at = state.tabs.findIndex((t) => t.id === id);
  if (at < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  if (state.activeId !== id) return { tabs, activeId: state.activeId };
  return { tabs, activeId: (tabs[at - 1] ?? tabs[at])?.id ?? null };
}

export function closeTabsWhere(state: TabState, drop: (t: WorkspaceTab) => boolean): TabState {
  const tabs = state.tabs.filter((t) => !drop(t));
  if (tabs.length === state.tabs.length) return state;
  const keepsActive = tabs.some((t) => t.id === state.activeId);
  return { tabs, activeId: keepsActive ? state.activeId : (tabs[tabs.length - 1]?.id ?? null) };
}

/** Editor tabs of `from` (a file, or a folder and what it holds) follow it to `to`, in place. */
export function renameTabs(state: TabState, from: string, to: string): TabState {
  const moved = (path: string) => (path === from ? to : path.startsWith(`${from}/`) ? to + path.slice(from.length) : null);
  let activeId = state.activeId;
  const tabs = state.tabs.map((t) => {
    const next = t.kind === 'editor' ? moved(t.payload.path as string) : null;
    if (next === null) return t;
    const renamed = { ...editorTab(next), preview: t.preview };
    if (t.id === state.activeId) activeId = renamed.id;
    return renamed;
  });
  return { tabs, activeId };
}

export const tabPath = (tab: WorkspaceTab | undefined) => (tab?.kind === 'editor' ? (tab.payload.path as string) : null);

/** The confirmation text for discarding unsaved changes, or null when nothing is dirty. */
export function discardQuestion(paths: string[]): string | null {
  if (paths.length === 0) return null;
  return paths.length === 1 ? `Discard unsaved changes to ${paths[0]}?` : `Discard unsaved changes to ${paths.length} files?`;
}

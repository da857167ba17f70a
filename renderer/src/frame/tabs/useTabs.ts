import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ReaderTarget } from '../../library/model';
import type { OpenedProject } from '../../bridge';
import { loadTabs, saveTabs } from './session';
import * as model from './tabModel';

/** The tab model with its operations; every change of the tabs or the active tab is saved. */
export function useTabs() {
  const [state, setState] = useState(loadTabs);
  useEffect(() => saveTabs(state), [state.tabs, state.activeId]);

  const activate = useCallback((id: string) => setState((s) => model.activateTab(s, id)), []);
  const nav = useCallback((target: model.SectionId | 'workspace') => setState((s) => model.nav(s, target)), []);
  const openWorkspace = useCallback(
    (args: { root: string | null; title: string; openedProject?: OpenedProject | null }) => setState((s) => model.openWorkspace(s, args)),
    [],
  );
  const openReference = useCallback((target: ReaderTarget) => setState((s) => model.openReference(s, target)), []);
  const pinReference = useCallback((id: string) => setState((s) => model.pinReference(s, id)), []);
  const close = useCallback((id: string) => setState((s) => model.closeTab(s, id)), []);
  const closeWorkspace = useCallback((root: string) => setState((s) => model.closeWorkspace(s, root)), []);

  const active = useMemo(() => state.tabs.find((t) => t.id === state.activeId) ?? null, [state.tabs, state.activeId]);
  const isMounted = useCallback((id: string) => state.mounted.includes(id), [state.mounted]);
  // Asked in an event handler, before the change it makes is rendered: the state last rendered.
  const rendered = useRef(state);
  rendered.current = state;
  /** Whether a reader for `target` is mounted already (opening it again only re-targets it). */
  const readerMounted = useCallback((target: ReaderTarget) => rendered.current.mounted.includes(model.referenceTabId(target)), []);
  return {
    tabs: state.tabs,
    activeId: state.activeId,
    active,
    isMounted,
    readerMounted,
    sectionsSeen: state.sectionsSeen,
    activate,
    nav,
    openWorkspace,
    openReference,
    pinReference,
    close,
    closeWorkspace,
  };
}

export type TabsApi = ReturnType<typeof useTabs>;

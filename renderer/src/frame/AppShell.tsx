import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AgentPanel, useResumeRecovery } from '../agent';
import { oskel, useEngineClient, useEngineStatus, type OpenedProject } from '../bridge';
import { manuscriptsDirStore, useAiPanelOpen } from '../bridge/settings';
import { TOGGLE_LEFT_PANEL_EVENT, TOGGLE_RIGHT_PANEL_EVENT, useToast, ViewActiveContext } from '../kit';
import { ImportProgressToast } from '../library';
import { OPEN_READER_EVENT, PAPERS_DELETED_EVENT, type Paper, type ReaderTarget } from '../library/model';
import { prepareReader } from '../reader';
import { ReaderAgentPanelContext } from '../reader/agentSlot';
import { NewManuscriptDialog } from '../planning/dialogs/NewManuscriptDialog';
import { manuscriptListCache, useManuscripts, type Manuscript } from '../planning/model';
import { VenueFinder } from '../planning';
import { FeedbackDialog, ProfileMenu, SettingsDialog, SshDialog, type SshRequest } from './settings';
import { agentSupport } from './agentSupport';
import { PlanningContext } from './PlanningViews';
import { usePlanningShell } from './usePlanningShell';
import { AppRail, type ActiveArea } from './AppRail';
import { CommandPalette } from './CommandPalette';
import { EngineUnavailableNotice, useEngineUnreachable } from './EngineUnavailableNotice';
import { HomeScreen } from './HomeScreen';
import { paletteCommands } from './paletteItems';
import { RailContext } from './RailContext';
import { dispatchWindowEvent, globalShortcuts, OPEN_IMPORT, SELECT_PAPER, useMenuCommands, useShortcuts, zoomCommandActions } from './shortcuts';
import { ShortcutsHelp } from './ShortcutsHelp';
import { TabStrip } from './TabStrip';
import { readRecentManuscripts, recordRecentManuscript } from './tabs/session';
import { SECTION_IDS, workspaceTabId, type SectionId, type Tab } from './tabs/tabModel';
import { useTabs } from './tabs/useTabs';
import { loadWorkspace, ReaderLoading, ReaderTab, SectionView, WORKSPACE_PRELOAD_MS, WorkspaceLoading, WorkspaceWindow } from './views';
import './frame.css';

/** The root of the front end: tabs, rail, tab strip, home screen and the overlays. */
export function AppShell() {
  const tabs = useTabs();
  useResumeRecovery();
  const { nav, openWorkspace, closeWorkspace, openReference, readerMounted, close: closeTabNow } = tabs;
  // A workspace with unsaved edits asks before it goes; guards are keyed by tab id.
  const closeGuards = useRef(new Map<string, CloseGuard>());
  const setCloseGuard = useCallback((id: string, guard: CloseGuard | null) => {
    if (guard) closeGuards.current.set(id, guard);
    else closeGuards.current.delete(id);
  }, []);
  const mayClose = useCallback(async (id: string) => {
    const guard = closeGuards.current.get(id);
    return guard ? guard() : true;
  }, []);
  const closeTab = useCallback(
    async (id: string) => {
      if (await mayClose(id)) closeTabNow(id);
    },
    [mayClose, closeTabNow],
  );
  const ms = useManuscripts();
  const { notifyError } = useToast();
  const status = useEngineStatus();
  const unreachable = useEngineUnreachable();
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [newOpen, setNewOpen] = useState(false);
  const [settings, setSettings] = useState<{ open: boolean; section: string }>({ open: false, section: 'account' });
  const [profileOpen, setProfileOpen] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [sshOpen, setSshOpen] = useState(false);
  const client = useEngineClient();
  const [recent, setRecent] = useState(readRecentManuscripts);

  const area: ActiveArea = tabs.active?.kind === 'section' ? tabs.active.section : 'workspace';
  const activeRoot = tabs.active?.kind === 'workspace' ? tabs.active.root : null;
  const [aiOpen, setAiOpen] = useAiPanelOpen(area === 'workspace' ? 'workspace' : 'explore');

  // Opening the same folder again finds its record by root instead of registering it anew.
  const { manuscripts, create: createRecord, remove: removeRecord } = ms;
  // Roots opened before the engine was reachable are registered once it is;
  // roots being registered are not registered twice by a quick second open.
  const unregistered = useRef(new Map<string, string>());
  const registering = useRef(new Set<string>());
  const register = useCallback(
    async (root: string, title: string) => {
      if (!client) {
        unregistered.current.set(root, title);
        return undefined;
      }
      if (registering.current.has(root)) return undefined;
      registering.current.add(root);
      try {
        const list = await manuscriptListCache.loadOnce(client).catch(() => manuscriptListCache.get(client) ?? []);
        const known = list.find((m) => m.root === root);
        if (known) return known;
        await createRecord({ title, root }).catch((error: unknown) => notifyError(error, "Couldn't register the manuscript"));
        return undefined;
      } finally {
        registering.current.delete(root);
        unregistered.current.delete(root);
      }
    },
    [client, createRecord, notifyError],
  );
  useEffect(() => {
    if (!client) return;
    for (const [root, title] of [...unregistered.current]) void register(root, title);
  }, [client, register]);
  const adopt = useCallback(
    async (project: OpenedProject) => {
      const known = await register(project.root, project.name);
      openWorkspace({ root: project.root, title: known?.title ?? project.name, openedProject: project });
    },
    [register, openWorkspace],
  );

  const openFolder = useCallback(async () => {
    const open = oskel()?.project?.open;
    if (!open) return;
    try {
      const project = await open();
      if (project) await adopt(project);
    } catch (error) {
      notifyError(error, "Couldn't open the folder");
    }
  }, [adopt, notifyError]);

  const createManuscript = useCallback(
    async (name: string, location?: string) => {
      const create = oskel()?.project?.create;
      if (!create) return;
      const dir = location ?? manuscriptsDirStore.get();
      try {
        const project = await create(name, dir === '' ? null : dir);
        if (project) await adopt(project);
      } catch (error) {
        notifyError(error, "Couldn't create the manuscript");
      }
    },
    [adopt, notifyError],
  );

  const openManuscript = useCallback(
    (manuscript: Manuscript) => {
      recordRecentManuscript(manuscript.id);
      setRecent(readRecentManuscripts());
      openWorkspace({ root: manuscript.root ?? null, title: manuscript.title });
    },
    [openWorkspace],
  );

  const removeManuscript = useCallback(
    async (manuscript: Manuscript) => {
      try {
        if (manuscript.root !== undefined && !(await mayClose(workspaceTabId(manuscript.root)))) return;
        await removeRecord(manuscript.id);
        if (manuscript.root !== undefined) closeWorkspace(manuscript.root);
      } catch (error) {
        notifyError(error, "Couldn't remove the manuscript");
      }
    },
    [mayClose, removeRecord, closeWorkspace, notifyError],
  );

  const openSettings = useCallback((section = 'account') => {
    setProfileOpen(false);
    setSettings({ open: true, section });
  }, []);
  const connectSsh = useCallback(
    async (request: SshRequest) => {
      const connect = oskel()?.project?.connectSsh;
      if (!connect) throw new Error('SSH connection is unavailable in this build');
      const project = await connect(request.sshTarget);
      if (project) await adopt(project);
    },
    [adopt],
  );
  const planning = usePlanningShell(ms, { nav, openManuscript, removeManuscript, createManuscript }, area === 'plan');
  const planningValue = useMemo(() => ({ ...planning, agent: agentSupport.sectionAgent }), [planning]);
  const openImport = useCallback(() => {
    nav('references');
    setTimeout(() => dispatchWindowEvent(OPEN_IMPORT), 0);
  }, [nav]);

  const shortcuts = useMemo(
    () =>
      globalShortcuts({
        togglePalette: () => setPaletteOpen((open) => !open),
        openSettings: () => openSettings(),
        toggleHelp: () => setHelpOpen((open) => !open),
        nav,
      }),
    [nav, openSettings],
  );
  useShortcuts(shortcuts);
  useMenuCommands({
    settings: () => openSettings(),
    'new-manuscript': () => setNewOpen(true),
    'open-manuscript': () => void openFolder(),
    'import-references': openImport,
    'command-palette': () => setPaletteOpen((open) => !open),
    shortcuts: () => setHelpOpen((open) => !open),
    'nav-plan': () => nav('plan'),
    'nav-references': () => nav('references'),
    'nav-venues': () => nav('venues'),
    'nav-reviews': () => nav('reviews'),
    'nav-workspace': () => nav('workspace'),
    'toggle-left-panel': () => dispatchWindowEvent(TOGGLE_LEFT_PANEL_EVENT),
    'toggle-right-panel': () => dispatchWindowEvent(TOGGLE_RIGHT_PANEL_EVENT),
    ...zoomCommandActions(),
  });

  useEffect(() => {
    const onOpenReader = (event: Event) => {
      const target = (event as CustomEvent<ReaderTarget | null>).detail;
      if (!target || typeof target.filePath !== 'string' || target.filePath === '') return;
      if (!readerMounted(target)) prepareReader(target);
      openReference(target);
    };
    window.addEventListener(OPEN_READER_EVENT, onOpenReader);
    return () => window.removeEventListener(OPEN_READER_EVENT, onOpenReader);
  }, [openReference, readerMounted]);

  // A deleted paper's readers close: its PDF left the store with it.
  const openTabs = useRef(tabs.tabs);
  openTabs.current = tabs.tabs;
  useEffect(() => {
    const onDeleted = (event: Event) => {
      const ids = (event as CustomEvent<{ ids?: unknown } | null>).detail?.ids;
      if (!Array.isArray(ids)) return;
      for (const tab of openTabs.current)
        if (tab.kind === 'reference' && tab.target.paperId && ids.includes(tab.target.paperId)) closeTabNow(tab.id);
    };
    window.addEventListener(PAPERS_DELETED_EVENT, onDeleted);
    return () => window.removeEventListener(PAPERS_DELETED_EVENT, onDeleted);
  }, [closeTabNow]);

  useEffect(() => {
    const timer = setTimeout(() => void loadWorkspace().catch(() => {}), WORKSPACE_PRELOAD_MS);
    return () => clearTimeout(timer);
  }, []);

  const commands = useMemo(
    () =>
      paletteCommands({
        nav,
        openImport: () => {
          nav('references');
          dispatchWindowEvent(OPEN_IMPORT);
        },
        openSettings: () => openSettings(),
      }),
    [nav, openSettings],
  );
  const openPaper = useCallback(
    (paper: Paper) => {
      nav('references');
      dispatchWindowEvent(SELECT_PAPER, { id: paper.id });
    },
    [nav],
  );

  // The manuscript record of a workspace's folder (one per folder), for its references panel.
  const manuscriptIdOf = (tab: Tab) => (tab.kind === 'workspace' && tab.root ? manuscripts.find((m) => m.root === tab.root)?.id ?? null : null);

  const rail = useMemo(
    () => ({ manuscripts, activeRoot, onOpenManuscript: openManuscript, onRemoveManuscript: (m: Manuscript) => void removeManuscript(m) }),
    [manuscripts, activeRoot, openManuscript, removeManuscript],
  );

  return (
    <RailContext.Provider value={rail}>
      <PlanningContext.Provider value={planningValue}>
      <ReaderAgentPanelContext.Provider value={AgentPanel}>
      <div className="app-shell" data-engine-status={status}>
        <TabStrip
          tabs={tabs.tabs}
          activeId={tabs.activeId}
          activate={tabs.activate}
          close={(id) => void closeTab(id)}
          pinReference={tabs.pinReference}
          aiOpen={aiOpen}
          onToggleAi={() => setAiOpen((open) => !open)}
        />
        <div className="app-body">
          <AppRail
            area={area}
            nav={nav}
            onCreate={(name, location) => void createManuscript(name, location)}
            onOpenFolder={() => void openFolder()}
            onConnectSsh={() => setSshOpen(true)}
            bottom={<ProfileMenu open={profileOpen} setOpen={setProfileOpen} onOpenSettings={() => openSettings('account')} onSendFeedback={() => setFeedbackOpen(true)} />}
          />
          <main className="app-main">
            {tabs.tabs.length === 0 ? (
              <HomeScreen
                nav={nav}
                onCreate={(name, location) => void createManuscript(name, location)}
                onOpenFolder={() => void openFolder()}
                onConnectSsh={() => setSshOpen(true)}
                manuscripts={manuscripts}
                recent={recent}
                onOpenManuscript={openManuscript}
              />
            ) : (
              tabs.tabs
                .filter((tab) => tabs.isMounted(tab.id))
                .map((tab) => (
                  <div key={tab.id} className="tab-body" hidden={tab.id !== tabs.activeId} data-tab-id={tab.id}>
                    <ViewActiveContext.Provider value={tab.id === tabs.activeId}>
                      <TabBody tab={tab} active={tab.id === tabs.activeId} sectionsSeen={tabs.sectionsSeen} setCloseGuard={setCloseGuard} manuscriptId={manuscriptIdOf(tab)} />
                    </ViewActiveContext.Provider>
                  </div>
                ))
            )}
            {unreachable && tabs.tabs.length === 0 && (
              <div className="app-notice">
                <EngineUnavailableNotice action="the engine" />
              </div>
            )}
          </main>
        </div>
        {paletteOpen && <CommandPalette commands={commands} onOpenPaper={openPaper} onClose={() => setPaletteOpen(false)} />}
        {helpOpen && <ShortcutsHelp shortcuts={shortcuts} onClose={() => setHelpOpen(false)} />}
        {newOpen && (
          <NewManuscriptDialog
            onClose={() => setNewOpen(false)}
            onCreate={(name, location) => {
              setNewOpen(false);
              void createManuscript(name, location);
            }}
          />
        )}
        {settings.open && <SettingsDialog key={settings.section} section={settings.section} onClose={() => setSettings((x) => ({ ...x, open: false }))} agent={agentSupport.settingsAgent()} providers={agentSupport.providers} />}
        {feedbackOpen && <FeedbackDialog onClose={() => setFeedbackOpen(false)} />}
        {sshOpen && <SshDialog onClose={() => setSshOpen(false)} onConnect={connectSsh} />}
        {planning.finder && (
          <VenueFinder
            manuscript={planning.finder}
            support={agentSupport.finder}
            onClose={planning.closeFinder}
            onConfirm={(c) =>
              void ms
                .linkVenue(planning.finder!.id, { id: c.venueId ?? null, name: c.venueName, deadline: c.deadline, deadlineSourceUrl: c.deadlineSourceUrl })
                .catch((error: unknown) => notifyError(error, "Couldn't set the venue"))
            }
          />
        )}
        <ImportProgressToast onOpenLibrary={() => nav('references')} />
      </div>
      </ReaderAgentPanelContext.Provider>
      </PlanningContext.Provider>
    </RailContext.Provider>
  );
}

type CloseGuard = () => Promise<boolean>;

function TabBody({ tab, active, sectionsSeen, setCloseGuard, manuscriptId }: { tab: Tab; active: boolean; sectionsSeen: SectionId[]; setCloseGuard: (id: string, guard: CloseGuard | null) => void; manuscriptId: string | null }) {
  const registerCloseGuard = useCallback((guard: CloseGuard | null) => setCloseGuard(tab.id, guard), [setCloseGuard, tab.id]);
  if (tab.kind === 'section') {
    return (
      <>
        {SECTION_IDS.filter((id) => sectionsSeen.includes(id)).map((id) => (
          <div key={id} className="section-body" hidden={id !== tab.section}>
            <ViewActiveContext.Provider value={active && id === tab.section}>
              <SectionView section={id} active={active && id === tab.section} />
            </ViewActiveContext.Provider>
          </div>
        ))}
      </>
    );
  }
  if (tab.kind === 'workspace') {
    return (
      <Suspense fallback={<WorkspaceLoading title={tab.title} />}>
        <WorkspaceWindow empty={tab.root === null} openDoc={null} openRoot={tab.root} openedProject={tab.openedProject} openRootRequestId={1} isActive={active} manuscriptId={manuscriptId} registerCloseGuard={registerCloseGuard} />
      </Suspense>
    );
  }
  return tab.target ? (
    <Suspense fallback={<ReaderLoading />}>
      <ReaderTab target={tab.target} />
    </Suspense>
  ) : null;
}

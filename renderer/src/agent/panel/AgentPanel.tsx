// The chat view of the AI agent, one component for every area that hosts it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useEngineClient, useEngineStatus } from '../../bridge/engine/EngineProvider';
import { oskel } from '../../bridge/oskel';
import { setAgentModel, setAgentProvider, useAgentModel, useAgentProvider, useChatTextSize } from '../../bridge/settings';
import { useConfirm } from '../../kit';
import { usePapers } from '../../library/model/papers';
import type { LinkResolver } from '../answer/AnswerText';
import { GROUNDING_TOP_K, groundQuestion, type EvidencePassage } from '../answer/evidence';
import { resolveWorkspaceLink } from '../answer/links';
import type { AgentClient } from '../client/agentClient';
import type { AgentModel, AgentProviderStatus, PermissionDecision, PermissionGrant } from '../client/types';
import { isProviderId, providerHas, providerInfo, type AgentProviderId } from '../providers';
import { engineConversationId, loadConversationInto, useChatHistory, type ChatHistoryItem } from '../store/history';
import { useAgentConversation } from '../turns/hooks';
import { wrapInWorkspace } from '../turns/prompts';
import type { TurnOptions } from '../turns/types';
import { HistoryList, RenameField } from './HistoryList';
import { isReady, ModelPicker } from './ModelPicker';
import { useModelList } from './models';
import { ActivityGroup, AssistantMessage, PermissionCard, UserMessage } from './Transcript';
import { readViewContext, type AppViewContext } from './viewContext';
import './agent.css';

export type AgentPage = 'plan' | 'references' | 'venues' | 'reviews' | 'workspace';

export interface AgentPanelProps {
  page?: AgentPage;
  onClose?: () => void;
  hideHeader?: boolean;
  groundInLibrary?: boolean;
  activityManuscriptId?: string | null;
  projectRoot?: string | null;
  onOpenWorkspaceFile?: (relPath: string) => void;
  /** The host's view; cleaned before it is used. */
  getViewContext?: () => unknown;
  pendingPrompt?: { text: string; nonce: number } | null;
}

const AGENT_NAMES: Record<AgentPage, string> = {
  plan: 'Planning assistant',
  references: 'Library assistant',
  venues: 'Venue assistant',
  workspace: 'Writing assistant',
  reviews: 'Review assistant',
};

const STARTERS = [
  { label: 'Summarize this document', prompt: 'Summarize the key points and contributions of this document.' },
  { label: 'Find related work', prompt: 'Find research related to this topic.' },
  { label: 'Check its citations', prompt: 'Check whether the citations in this document are accurate.' },
];

const VIEW_CONTEXT_MS = 2000;
const GRANTS_REFRESH_MS = 150;
const FOLLOW_SLACK_PX = 24;
const NEW_MESSAGE_TOP_PX = 12;

/** The local conversation last shown in each chat scope, for this page's life. */
const lastShown = new Map<string, string>();

export const chatScope = (page: AgentPage, projectRoot: string | null | undefined) => (page === 'workspace' && projectRoot ? `workspace:${projectRoot}` : page);

const agent = (): Partial<AgentClient> | undefined => oskel()?.agent as Partial<AgentClient> | undefined;
const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

function providerWarning(provider: AgentProviderId, status: AgentProviderStatus | undefined): string | null {
  if (!status || isReady(status)) return null;
  if (status.installed) return status.detail ?? `Sign in: run \`${provider} login\``;
  return `${provider} not found on this machine`;
}

export function AgentPanel({
  page = 'workspace',
  onClose,
  hideHeader = false,
  groundInLibrary,
  activityManuscriptId = null,
  projectRoot = null,
  onOpenWorkspaceFile,
  getViewContext,
  pendingPrompt = null,
}: AgentPanelProps) {
  const scope = chatScope(page, projectRoot);
  const [localId, setLocalIdState] = useState(() => lastShown.get(scope) ?? crypto.randomUUID());
  const setLocalId = useCallback(
    (id: string) => {
      lastShown.set(scope, id);
      setLocalIdState(id);
    },
    [scope],
  );
  useEffect(() => {
    const remembered = lastShown.get(scope);
    if (remembered === undefined) lastShown.set(scope, localId);
    else if (remembered !== localId) setLocalIdState(remembered);
    // Only a change of scope picks another conversation here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scope]);
  const engineId = engineConversationId(scope, localId);
  useEffect(() => loadConversationInto(scope, localId), [scope, localId]);

  // Provider and model: the stored defaults while the conversation is empty.
  const storedProvider = useAgentProvider();
  const [provider, setProvider] = useState<AgentProviderId>(storedProvider);
  const storedModel = useAgentModel(provider);
  const [modelId, setModelId] = useState<string | undefined>(storedModel);
  const [modelLabel, setModelLabel] = useState<string | undefined>(undefined);
  const chat = useAgentConversation(engineId, provider, modelId);
  const idle = chat.messages.length === 0 && !chat.streaming;
  const storedModelOfStored = useAgentModel(storedProvider);
  useEffect(() => {
    if (!idle) return;
    if (storedProvider !== provider) {
      setProvider(storedProvider);
      setModelId(storedModelOfStored);
      setModelLabel(undefined);
    } else if (storedModel !== modelId) {
      setModelId(storedModel);
      setModelLabel(undefined);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idle, storedProvider, storedModel, storedModelOfStored]);

  const history = useChatHistory({ scope, localId, setLocalId, messages: chat.messages, streaming: chat.streaming, provider, model: modelId });

  // Provider statuses: once at mount, then every probe's broadcast.
  const [statuses, setStatuses] = useState<Map<string, AgentProviderStatus>>(() => new Map());
  useEffect(() => {
    const a = agent();
    let alive = true;
    const merge = (list: AgentProviderStatus[]) => {
      if (!alive) return;
      setStatuses((old) => {
        const next = new Map(old);
        for (const s of list) if (s && isProviderId(s.id)) next.set(s.id, s);
        return next;
      });
    };
    a?.providers?.().then((list) => merge(Array.isArray(list) ? list : []), () => {});
    const stop = a?.onProviderStatus?.((s) => merge([s]));
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  const status = statuses.get(provider);
  const ready = isReady(status);
  const engineStatus = useEngineStatus();
  const models = useModelList(engineStatus === 'ready');

  useEffect(() => {
    if (!models.loaded) return;
    const own = models.models.filter((m) => m.provider === provider);
    if (own.length === 0) return;
    const chosen = own.find((m) => m.id === modelId);
    if (modelId !== undefined && !chosen) {
      setModelId(undefined);
      setModelLabel(undefined);
      setAgentModel(provider, null);
    } else if (chosen) {
      setModelLabel(chosen.label);
    }
  }, [models, provider, modelId]);

  useEffect(() => {
    if (providerHas(provider, 'prewarm') && status?.installed && status.authenticated && engineStatus === 'ready') agent()?.prewarm?.(provider);
  }, [provider, status, engineStatus]);

  // View context: now, every two seconds, and with every send.
  const viewSource = useRef(getViewContext);
  viewSource.current = getViewContext;
  const lastContext = useRef<string | null>(null);
  useEffect(() => {
    const update = agent()?.updateAppViewContext;
    if (!getViewContext || !update) return;
    const push = () => {
      const ctx = readViewContext(viewSource.current);
      const text = JSON.stringify(ctx);
      if (text === lastContext.current) return;
      lastContext.current = text;
      update(ctx as AppViewContext);
    };
    push();
    const timer = setInterval(push, VIEW_CONTEXT_MS);
    return () => clearInterval(timer);
  }, [getViewContext]);

  // Grounding in the library.
  const client = useEngineClient();
  const { papers, loading: papersLoading } = usePapers();
  const libraryEmpty = !papersLoading && papers.length === 0;
  const grounds = groundInLibrary ?? page === 'references';
  const [grounding, setGrounding] = useState(false);

  // Standing grants (the client answers none).
  const [grants, setGrants] = useState<PermissionGrant[]>([]);
  const fetchGrants = useCallback(() => {
    const ask = agent()?.permissionGrants;
    if (page !== 'workspace' || !projectRoot || !ask) {
      setGrants([]);
      return;
    }
    ask({ conversationId: engineId, root: projectRoot }).then((list) => setGrants(Array.isArray(list) ? list : []), () => {});
  }, [page, projectRoot, engineId]);
  useEffect(fetchGrants, [fetchGrants]);

  const [text, setText] = useState('');
  const [attachments, setAttachments] = useState<string[]>([]);

  const linkResolver = useMemo<LinkResolver | undefined>(() => {
    if (page !== 'workspace' || !projectRoot || !onOpenWorkspaceFile) return undefined;
    const origin = typeof window !== 'undefined' ? window.location.origin : '';
    return (target) => {
      const found = resolveWorkspaceLink(target, projectRoot, origin);
      return found ? { relPath: found.relPath, open: () => onOpenWorkspaceFile(found.relPath) } : null;
    };
  }, [page, projectRoot, onOpenWorkspaceFile]);

  const sendText = useCallback(
    async (value: string, files: string[]) => {
      const update = agent()?.updateAppViewContext;
      if (update) update(readViewContext(viewSource.current) as AppViewContext);
      const trimmed = value.trim();
      const opts: TurnOptions = {};
      if (activityManuscriptId) opts.activityManuscriptId = activityManuscriptId;
      if (page === 'workspace' && projectRoot) {
        opts.workingDirectory = projectRoot;
        if (trimmed !== '') opts.agentPrompt = wrapInWorkspace(trimmed);
      }
      if (trimmed !== '' && !chat.messages.some((m) => m.role === 'user' && !m.restored)) history.markDraftTitle(trimmed);
      if (grounds && client && trimmed !== '' && !libraryEmpty) {
        setGrounding(true);
        let passages: EvidencePassage[] = [];
        try {
          const reply = (await client.evidence.find({ claim: trimmed, top_k: GROUNDING_TOP_K })) as { evidence?: unknown };
          passages = Array.isArray(reply?.evidence) ? (reply.evidence as EvidencePassage[]) : [];
        } catch {
          passages = [];
        }
        const grounded = passages.length > 0 ? groundQuestion(trimmed, passages) : null;
        setGrounding(false);
        if (grounded) {
          chat.send(value, files, { ...opts, agentPrompt: grounded.prompt, evidence: grounded.evidence });
          return;
        }
      }
      chat.send(value, files, opts);
    },
    [activityManuscriptId, page, projectRoot, chat, history, grounds, client, libraryEmpty],
  );

  const canSend = !chat.streaming && !grounding && ready && (text.trim() !== '' || attachments.length > 0);
  const submit = () => {
    if (!canSend) return;
    const value = text;
    const files = attachments;
    setText('');
    setAttachments([]);
    void sendText(value, files);
  };

  const handledNonce = useRef(0);
  useEffect(() => {
    if (!pendingPrompt || pendingPrompt.nonce === handledNonce.current) return;
    handledNonce.current = pendingPrompt.nonce;
    void sendText(pendingPrompt.text, []);
  }, [pendingPrompt, sendText]);

  const pickModel = (model: AgentModel) => {
    if (model.provider !== provider && chat.messages.length > 0) {
      chat.cancel();
      history.newChat();
    }
    setProvider(model.provider);
    setModelId(model.id);
    setModelLabel(model.label);
    setAgentProvider(model.provider);
    setAgentModel(model.provider, model.id);
  };

  const answer = (decision: PermissionDecision) => {
    void chat.respondPermission(decision);
    if (decision === 'always-allow') setTimeout(fetchGrants, GRANTS_REFRESH_MS);
  };

  const attach = async () => {
    const pick = agent()?.pickAttachments;
    if (!pick) return;
    try {
      const chosen = await pick();
      setAttachments((old) => {
        const next = [...old];
        for (const p of chosen) if (!next.includes(p)) next.push(p);
        return next;
      });
    } catch {
      // Nothing attached.
    }
  };

  // Header state.
  const [historyOpen, setHistoryOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const closeHistory = useCallback(() => setHistoryOpen(false), []);
  const { confirm, confirmDialog } = useConfirm();
  const deleteItem = async (item: ChatHistoryItem) => {
    const ok = await confirm({ title: `Delete "${item.title}"?`, body: "This conversation can't be recovered.", confirmLabel: 'Delete', danger: true });
    if (ok) await history.remove(item.id);
  };
  const startNewChat = () => {
    setHistoryOpen(false);
    setRenaming(false);
    history.newChat();
  };
  useEffect(() => {
    setHistoryOpen(false);
    setRenaming(false);
  }, [scope]);

  // Transcript scrolling: follow the answer unless the user looks elsewhere.
  const scroller = useRef<HTMLDivElement | null>(null);
  const following = useRef(true);
  const pointerInside = useRef(false);
  const lastTop = useRef(0);
  const [spacer, setSpacer] = useState(0);
  const lastMessage = chat.messages[chat.messages.length - 1];
  const userCount = chat.messages.filter((m) => m.role === 'user').length;
  const lastUserCount = useRef(userCount);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (userCount > lastUserCount.current) {
      const nodes = el.querySelectorAll<HTMLElement>('[data-role="user"]');
      const node = nodes[nodes.length - 1];
      if (node) {
        const need = el.clientHeight - (el.scrollHeight - node.offsetTop) + NEW_MESSAGE_TOP_PX;
        setSpacer(Math.max(0, need));
        requestAnimationFrame(() => {
          el.scrollTop = Math.max(0, node.offsetTop - NEW_MESSAGE_TOP_PX);
          lastTop.current = el.scrollTop;
        });
      }
      following.current = true;
    } else if (lastMessage?.role === 'assistant' && lastMessage.text !== '' && following.current && !pointerInside.current) {
      el.scrollTop = el.scrollHeight;
      lastTop.current = el.scrollTop;
    }
    lastUserCount.current = userCount;
  });
  useEffect(() => {
    // The spacer only keeps the new question's position reachable; the answer takes its room.
    const el = scroller.current;
    if (!el || spacer === 0) return;
    const content = el.scrollHeight - spacer;
    const needed = Math.max(0, el.clientHeight - (content - el.scrollTop));
    if (needed < spacer) setSpacer(needed);
  }, [chat.messages, spacer]);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    if (el.scrollTop < lastTop.current - 1) following.current = false;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX) following.current = true;
    lastTop.current = el.scrollTop;
  };

  const listed = history.currentTitle;
  const liveAssistant = chat.streaming && lastMessage?.role === 'assistant' ? lastMessage : undefined;
  const empty = chat.messages.length === 0 && !chat.streaming && !grounding && !chat.pendingPermission && grants.length === 0;
  const warning = providerWarning(provider, status);
  const textSize = useChatTextSize();

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    submit();
  };

  return (
    <div className={`agent-panel agent-text-${textSize}`} data-testid="agent-panel" data-scope={scope} data-conversation={engineId}>
      <div className={`agent-header${hideHeader ? ' agent-header-compact' : ''}`}>
        <div className="agent-header-title">
          {hideHeader && historyOpen ? (
            <span>Chat history</span>
          ) : hideHeader && renaming ? (
            <RenameField
              initial={listed ?? ''}
              label="Chat title"
              onCommit={(t) => {
                setRenaming(false);
                void history.setTitle(localId, t, true);
              }}
              onCancel={() => setRenaming(false)}
            />
          ) : hideHeader && listed ? (
            <button type="button" className="agent-title-button" title="Rename chat" onClick={() => setRenaming(true)}>
              {listed}
            </button>
          ) : (
            <span>{AGENT_NAMES[page]}</span>
          )}
        </div>
        <button
          type="button"
          className="agent-header-button"
          data-agent-history-toggle
          aria-pressed={historyOpen}
          onClick={() => {
            setRenaming(false);
            setHistoryOpen((o) => !o);
          }}
        >
          Chat history
        </button>
        <button type="button" className="agent-header-button" onClick={startNewChat}>
          New chat
        </button>
        {onClose && (
          <button type="button" className="agent-header-button" aria-label={hideHeader ? 'Collapse' : 'Close'} onClick={onClose}>
            {hideHeader ? '⇥' : '✕'}
          </button>
        )}
      </div>
      <div className="agent-body">
        {historyOpen && (
          <HistoryList
            items={history.filteredHistory}
            total={history.historyItems.length}
            query={history.query}
            setQuery={history.setQuery}
            currentId={localId}
            onOpen={(id) => {
              setHistoryOpen(false);
              setRenaming(false);
              history.open(id);
            }}
            onRename={(id, t) => void history.setTitle(id, t, true)}
            onDelete={(item) => void deleteItem(item)}
            onClose={closeHistory}
            withClose={!hideHeader}
          />
        )}
        <div
          className="agent-transcript"
          ref={scroller}
          onScroll={onScroll}
          onWheel={(e) => {
            if (e.deltaY < 0) following.current = false;
          }}
          onMouseEnter={() => (pointerInside.current = true)}
          onMouseLeave={() => (pointerInside.current = false)}
        >
          {empty ? (
            <div className="agent-empty">
              <div className="agent-empty-headline">What should we look into?</div>
              <div className="agent-empty-line">I can summarize a paper, find related work, and check its citations.</div>
              <div className="agent-starters">
                {STARTERS.map((s) => (
                  <button key={s.label} type="button" className="agent-starter" onClick={() => void sendText(s.prompt, [])}>
                    {s.label}
                  </button>
                ))}
              </div>
              <div className="agent-empty-foot">Everything runs locally on your device</div>
            </div>
          ) : (
            <>
              {chat.messages.map((m) =>
                m.role === 'user' ? (
                  <UserMessage key={m.id} message={m} />
                ) : (
                  <AssistantMessage key={m.id} message={m} streaming={m === liveAssistant} client={client} linkResolver={linkResolver} />
                ),
              )}
              {chat.streaming && chat.activity.length > 0 && !liveAssistant && <ActivityGroup entries={chat.activity} live />}
              {chat.streaming && chat.pendingPermission && (
                <PermissionCard request={chat.pendingPermission} busy={chat.permissionBusy} error={chat.permissionError} onAnswer={answer} />
              )}
              {grants.length > 0 && (
                <div className="agent-grants">
                  <div className="agent-grants-title">Allowed file changes this session</div>
                  {grants.map((g) => (
                    <div key={g.id} className="agent-grant">
                      <span>{g.scope?.path}</span>
                      {g.provider && <span>{g.provider}</span>}
                      <button
                        type="button"
                        aria-label={`Revoke always allow for ${g.scope?.path ?? ''}`}
                        onClick={() => void agent()?.revokePermissionGrant?.({ id: g.id, conversationId: engineId }).finally(fetchGrants)}
                      >
                        Revoke
                      </button>
                    </div>
                  ))}
                </div>
              )}
              {!liveAssistant && (chat.streaming || grounding) && (
                <div className="agent-thinking" data-testid="agent-thinking">
                  <span className="agent-thinking-mark" aria-hidden="true" />
                  {chat.status ?? 'Thinking'}
                </div>
              )}
              {liveAssistant && chat.status && chat.activity.length === 0 && (
                <div key={chat.status} className="agent-status-line">
                  {chat.status}
                </div>
              )}
              <div style={{ height: spacer }} aria-hidden="true" />
            </>
          )}
        </div>
      </div>
      <div className="agent-composer">
        {attachments.length > 0 && (
          <div className="agent-attachments">
            {attachments.map((path) => (
              <span key={path} className="agent-attachment" title={path}>
                {baseName(path)}
                <button type="button" aria-label={`Remove ${baseName(path)}`} onClick={() => setAttachments((old) => old.filter((p) => p !== path))}>
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
        {chat.failed && !chat.streaming && (
          <div className="agent-banner agent-banner-failed" role="alert">
            <span>Couldn’t get a response.</span>
            <button type="button" onClick={chat.retry}>
              Retry
            </button>
          </div>
        )}
        {chat.cancelled && !chat.failed && !chat.streaming && (
          <div className="agent-banner agent-banner-stopped">
            <span>Response stopped.</span>
            <button type="button" onClick={chat.continueGen}>
              Continue
            </button>
          </div>
        )}
        <textarea
          className="agent-input"
          aria-label="Message"
          rows={3}
          value={text}
          disabled={!ready}
          placeholder={ready ? 'Ask anything…' : 'Sign in to your AI provider to start chatting…'}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="agent-toolbar">
          <button type="button" className="agent-attach" disabled={chat.streaming} onClick={() => void attach()}>
            Attach files
          </button>
          <ModelPicker
            provider={provider}
            modelId={modelId}
            modelLabel={modelLabel}
            ready={ready}
            statuses={statuses}
            models={models.models}
            loaded={models.loaded}
            onPick={pickModel}
          />
          <span className="agent-toolbar-spacer" />
          {chat.streaming ? (
            <button type="button" className="kit-button kit-button-secondary kit-button-sm" onClick={chat.cancel}>
              Stop
            </button>
          ) : (
            <button type="button" className="kit-button kit-button-primary kit-button-sm" disabled={!ready || grounding || (text.trim() === '' && attachments.length === 0)} onClick={submit}>
              Send
            </button>
          )}
        </div>
        {warning && <div className="agent-provider-warning">{warning}</div>}
      </div>
      {confirmDialog}
    </div>
  );
}

export { providerInfo };

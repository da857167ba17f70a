// The chat view of the AI agent, one component for every area that hosts it: it wires the
// conversation, its header, transcript and composer.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useEngineClient } from '../../bridge/engine/EngineProvider';
import { CHAT_TEXT_SIZES, useChatTextSize } from '../../bridge/settings';
import { useToast } from '../../kit';
import { usePapers } from '../../library/model/papers';
import type { LinkResolver } from '../answer/AnswerText';
import { GROUNDING_TOP_K, groundQuestion, type EvidencePassage } from '../answer/evidence';
import { resolveWorkspaceLink } from '../answer/links';
import type { AgentModel, PermissionDecision, PermissionGrant } from '../client/types';
import { providerInfo } from '../providers';
import { engineConversationId, loadConversationInto, SAVE_FAILED_TEXT, useChatHistory } from '../store/history';
import { wrapInWorkspace } from '../turns/prompts';
import type { TurnOptions } from '../turns/types';
import { ChatHeader, ChatHistoryDrawer, useChatMenu } from './ChatHeader';
import { Composer } from './Composer';
import { MessageList } from './MessageList';
import { ModelPicker } from './ModelPicker';
import { pageAgent } from './models';
import { useModelChoice } from './useModelChoice';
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

const VIEW_CONTEXT_MS = 2000;
const GRANTS_REFRESH_MS = 150;

type ChatTextSize = (typeof CHAT_TEXT_SIZES)[number];
type ChatTextClass = 'agent-text-small' | 'agent-text-default' | 'agent-text-large';
const TEXT_CLASSES: Record<ChatTextSize, ChatTextClass> = { small: 'agent-text-small', default: 'agent-text-default', large: 'agent-text-large' };

/** The panel's class for the stored chat text size; an unknown value reads as the default. */
function chatTextClass(size: string): ChatTextClass {
  return (CHAT_TEXT_SIZES as readonly string[]).includes(size) ? TEXT_CLASSES[size as ChatTextSize] : TEXT_CLASSES.default;
}

/** The local conversation last shown in each chat scope, for this page's life. */
const lastShown = new Map<string, string>();

export const chatScope = (page: AgentPage, projectRoot: string | null | undefined) => (page === 'workspace' && projectRoot ? `workspace:${projectRoot}` : page);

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

  const choice = useModelChoice(engineId);
  const { chat, provider } = choice;
  const toast = useToast();
  const onSaveFailed = useCallback(() => toast.notify(SAVE_FAILED_TEXT, 'error'), [toast]);
  const history = useChatHistory({
    scope,
    localId,
    setLocalId,
    messages: chat.messages,
    streaming: chat.streaming,
    startedAt: chat.startedAt,
    provider,
    model: choice.modelId,
    onSaveFailed,
  });
  const menu = useChatMenu(history, scope);

  // View context: now, every two seconds, and with every send.
  const viewSource = useRef(getViewContext);
  viewSource.current = getViewContext;
  const lastContext = useRef<string | null>(null);
  useEffect(() => {
    const update = pageAgent()?.updateAppViewContext;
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
    const ask = pageAgent()?.permissionGrants;
    if (page !== 'workspace' || !projectRoot || !ask) {
      setGrants([]);
      return;
    }
    ask({ conversationId: engineId, root: projectRoot }).then((list) => setGrants(Array.isArray(list) ? list : []), () => {});
  }, [page, projectRoot, engineId]);
  useEffect(fetchGrants, [fetchGrants]);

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
      const update = pageAgent()?.updateAppViewContext;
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
    choice.choose(model);
  };

  const answer = (decision: PermissionDecision) => {
    void chat.respondPermission(decision);
    if (decision === 'always-allow') setTimeout(fetchGrants, GRANTS_REFRESH_MS);
  };

  const revoke = (grant: PermissionGrant) => void pageAgent()?.revokePermissionGrant?.({ id: grant.id, conversationId: engineId }).finally(fetchGrants);

  const [textSize] = useChatTextSize();

  return (
    <div className={`agent-panel ${chatTextClass(textSize)}`} data-testid="agent-panel" data-scope={scope} data-conversation={engineId}>
      <ChatHeader menu={menu} history={history} localId={localId} name={AGENT_NAMES[page]} hideHeader={hideHeader} onClose={onClose} />
      <div className="agent-body">
        <ChatHistoryDrawer menu={menu} history={history} localId={localId} hideHeader={hideHeader} answering={chat.streaming} />
        <MessageList
          chat={chat}
          grounding={grounding}
          grants={grants}
          client={client}
          linkResolver={linkResolver}
          onStarter={(prompt) => void sendText(prompt, [])}
          onAnswer={answer}
          onRevoke={revoke}
        />
      </div>
      <Composer
        chat={chat}
        ready={choice.ready}
        grounding={grounding}
        warning={choice.warning}
        picker={
          <ModelPicker
            provider={provider}
            modelId={choice.modelId}
            modelLabel={choice.modelLabel}
            ready={choice.ready}
            statuses={choice.statuses}
            models={choice.models}
            loaded={choice.modelsLoaded}
            onPick={pickModel}
          />
        }
        onSend={(value, files) => void sendText(value, files)}
      />
      {menu.confirmDialog}
    </div>
  );
}

export { providerInfo };

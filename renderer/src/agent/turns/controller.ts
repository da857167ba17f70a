// The state machine of agent turns: sending, the event router, stopping, retrying,
// continuing, permission answers and the restart of interrupted turns.
import { flushSync } from 'react-dom';
import { errorText } from '../../bridge/host';
import { oskel } from '../../bridge/oskel';
import type { AgentEventEnvelope, PermissionRequestEvent } from '../client/events';
import type { AgentClient } from '../client/agentClient';
import type { PermissionDecision } from '../client/types';
import type { AgentProviderId } from '../providers';
import type { EvidencePassage } from '../answer/evidence';
import { appendAiActivity } from '../store/aiActivity';
import { announceActivityData, announceToolCall, announceToolResult, newWorkspaceAgentBook, type WorkspaceAgentBook } from '../tools/workspaceEvents';
import { TokenBatcher } from './batcher';
import { conversationIds, countTurn, getConversation, updateConversation } from './conversationStore';
import { wrapInHistory } from './prompts';
import { isTransientFailure } from './transient';
import { newId, nodeLabel, TurnBuilder } from './TurnBuilder';
import { EMPTY_STATE, type ChatConversationState, type ChatMessage, type PendingPermission, type TurnActivityEntry, type TurnOptions } from './types';

export const CLOSED_TURN_LIMIT = 20;
export const STREAM_CUT_TEXT = 'The connection closed before the answer finished.';

export interface LastSend {
  provider: AgentProviderId;
  model?: string;
  prompt: string;
  attachments: string[];
  opts: TurnOptions;
}

export interface TurnRuntime {
  activeAssistantId: string | null;
  builder: TurnBuilder;
  pendingEvidence: EvidencePassage[];
  provider: AgentProviderId;
  turnId: string | null;
  closedTurnIds: string[];
  rehydratedContext: boolean;
  workspace: WorkspaceAgentBook;
  lastSend: LastSend | null;
  /** Whether the running turn has had any event, and whether the last ended turn had one. */
  turnHadEvent: boolean;
  lastTurnHadEvent: boolean;
}

const runtimes = new Map<string, TurnRuntime>();

/** Who waits for a conversation's next turn to reach the engine (see `whenEngineHasTurn`). */
const reachWaiters = new Map<string, Array<(reached: boolean) => void>>();

function settleReach(id: string, reached: boolean): void {
  const waiters = reachWaiters.get(id);
  if (!waiters) return;
  reachWaiters.delete(id);
  for (const w of waiters) w(reached);
}

/**
 * Resolves once the conversation's next turn has had its first event from the engine (which
 * then knows the conversation): true; or false when that turn ends without any.
 */
export function whenEngineHasTurn(id: string): Promise<boolean> {
  return new Promise((resolve) => {
    const waiters = reachWaiters.get(id) ?? [];
    waiters.push(resolve);
    reachWaiters.set(id, waiters);
  });
}

function runtime(id: string): TurnRuntime {
  let rt = runtimes.get(id);
  if (!rt) {
    rt = {
      activeAssistantId: null,
      builder: new TurnBuilder(true),
      pendingEvidence: [],
      provider: 'codex',
      turnId: null,
      closedTurnIds: [],
      rehydratedContext: false,
      workspace: newWorkspaceAgentBook(),
      lastSend: null,
      turnHadEvent: false,
      lastTurnHadEvent: true,
    };
    runtimes.set(id, rt);
  }
  return rt;
}

export function peekRuntime(id: string): TurnRuntime | undefined {
  return runtimes.get(id);
}

const agent = (): Partial<AgentClient> | undefined => oskel()?.agent as Partial<AgentClient> | undefined;

const batcher = new TokenBatcher((id, text, final) => {
  const rt = runtimes.get(id);
  if (!rt) return;
  if (text !== null) rt.builder.extendText(text);
  if (final !== undefined) rt.builder.finalizeText(final);
  commit(id, rt, { ensure: true, status: null });
});

/**
 * Runs `render` in the frame that applies streamed text, after it, and renders both at once: a
 * change beside a streaming answer (the chat's new title) then costs no render of its own.
 */
export function renderWithStream(render: () => void): void {
  batcher.inFrame(() => flushSync(render));
}

/** Copies the builder's draft into the active message, creating that message when asked. */
function commit(id: string, rt: TurnRuntime, opts: { ensure?: boolean; status?: string | null; extra?: Partial<ChatConversationState> }): void {
  updateConversation(id, (old) => {
    let messages = old.messages;
    if (opts.ensure && rt.activeAssistantId === null) {
      const message: ChatMessage = { id: newId(), role: 'assistant', text: '', provider: rt.provider };
      if (rt.pendingEvidence.length > 0) message.evidence = [...rt.pendingEvidence];
      rt.activeAssistantId = message.id;
      messages = [...messages, message];
    }
    const next: ChatConversationState = { ...old, ...opts.extra };
    if (opts.status !== undefined) next.status = opts.status;
    if (rt.activeAssistantId !== null) {
      const draft = rt.builder.draft();
      messages = messages.map((m) => {
        if (m.id !== rt.activeAssistantId) return m;
        const updated: ChatMessage = { ...m, text: draft.text };
        if (draft.activities.length > 0) updated.activities = draft.activities;
        if (draft.timeline.length > 0) updated.timeline = draft.timeline;
        if (draft.sources.length > 0) updated.sources = draft.sources;
        return updated;
      });
      next.activity = draft.activities;
    }
    next.messages = messages;
    return next;
  });
}

function endTurn(id: string, flags: { failed?: boolean; cancelled?: boolean; interrupted?: boolean } = {}): void {
  const rt = runtime(id);
  if (rt.turnId !== null) {
    rt.closedTurnIds.push(rt.turnId);
    if (rt.closedTurnIds.length > CLOSED_TURN_LIMIT) rt.closedTurnIds.splice(0, rt.closedTurnIds.length - CLOSED_TURN_LIMIT);
  }
  const active = rt.activeAssistantId;
  rt.activeAssistantId = null;
  rt.builder.reset();
  rt.pendingEvidence = [];
  rt.workspace = newWorkspaceAgentBook();
  rt.turnId = null;
  rt.lastTurnHadEvent = rt.turnHadEvent;
  settleReach(id, rt.turnHadEvent);
  batcher.drop(id);
  const now = Date.now();
  updateConversation(id, (old) => ({
    ...EMPTY_STATE,
    messages:
      active !== null && old.startedAt !== null
        ? old.messages.map((m) => (m.id === active ? { ...m, elapsedMs: now - (old.startedAt as number), completedAt: now } : m))
        : old.messages,
    failed: flags.failed ?? false,
    cancelled: flags.cancelled ?? false,
    interrupted: flags.interrupted ?? false,
  }));
}

/** A failure shown inside the answer: the turn ends failed, interrupted when it looks passing. */
function failTurn(id: string, rt: TurnRuntime, message: string): void {
  rt.builder.closeTextRun();
  rt.builder.extendText(`⚠️ ${message}`);
  rt.builder.closeTextRun();
  commit(id, rt, { ensure: true, status: null });
  endTurn(id, { failed: true, interrupted: isTransientFailure(message) });
}

function permissionActivityText(e: PermissionRequestEvent): string {
  const head = e.title ?? `Permission needed for ${e.tool}`;
  return e.blockedPath ? `${head}: ${e.blockedPath}` : head;
}

function handleEvent(id: string, rt: TurnRuntime, envelope: AgentEventEnvelope): void {
  const e = envelope.event;
  const b = rt.builder;
  switch (e.kind) {
    case 'stream-message':
      batcher.queue(id, e.text);
      return;
    case 'final-message':
      batcher.queueFinal(id, e.text);
      return;
    case 'thinking-start':
      updateConversation(id, (old) => ({ ...old, status: nodeLabel(e.node ?? 'reasoning') }));
      return;
    case 'thinking':
    case 'progress': {
      const node = e.kind === 'thinking' ? (e.node ?? 'reasoning') : e.node;
      if (e.text.trim() === '') {
        updateConversation(id, (old) => ({ ...old, status: nodeLabel(node) }));
        return;
      }
      const label = b.progress(e.text, node);
      commit(id, rt, { ensure: true, status: label });
      return;
    }
    case 'activity': {
      announceActivityData(e.data, envelope.conversationId);
      const entry: Omit<TurnActivityEntry, 'id'> = { kind: 'activity', text: e.text };
      if (e.label !== undefined) entry.label = e.label;
      if (e.status !== undefined) entry.status = e.status;
      if (e.data !== undefined) entry.data = e.data;
      b.recordActivity(entry);
      commit(id, rt, { ensure: true, status: e.status === 'failed' ? null : (e.label ?? e.text) });
      return;
    }
    case 'tool-use-start':
    case 'tool-use-delta': {
      announceToolCall(rt.workspace, e, envelope.conversationId);
      if (e.kind === 'tool-use-delta' && e.id !== undefined && b.hasTool(e.id)) return;
      const started = b.toolStart(e.tool, 'in_progress', e.id, e.label, e.args);
      if (started.recorded) commit(id, rt, { ensure: true, status: started.label ?? null });
      return;
    }
    case 'tool-result': {
      announceToolResult(rt.workspace, e, envelope.conversationId);
      if (b.toolResult(e.tool, e.isError === true, e.id, e.result)) commit(id, rt, { ensure: true, status: null });
      return;
    }
    case 'permission-request': {
      const { kind: _kind, ...pending }: PendingPermission & { kind: string } = e;
      b.recordActivity({ kind: 'activity', text: permissionActivityText(e), label: 'Permission needed', status: 'waiting' });
      commit(id, rt, { ensure: true, status: 'Permission needed', extra: { pendingPermission: pending, permissionBusy: false, permissionError: null } });
      return;
    }
    case 'error':
      failTurn(id, rt, e.message);
      return;
    case 'done':
      endTurn(id);
      return;
  }
}

/** Every envelope of every conversation passes here. */
export function routeEnvelope(envelope: AgentEventEnvelope): void {
  const id = envelope.conversationId;
  const rt = runtimes.get(id);
  if (!rt) return;
  if (envelope.turnId !== undefined) {
    if (rt.closedTurnIds.includes(envelope.turnId) || rt.turnId === null || envelope.turnId !== rt.turnId) return;
  }
  if (rt.turnId !== null) {
    rt.turnHadEvent = true;
    settleReach(id, true);
  }
  if (envelope.event.kind !== 'stream-message' && envelope.event.kind !== 'final-message') batcher.flush(id);
  handleEvent(id, rt, envelope);
}

let routerInstalled = false;

/**
 * Whether the page is going away. WebKit fails the page's open streams while it unloads and
 * still runs the page's handlers: a turn cut that way is not ended here, so the copy saved when
 * it started (running) stays, and the next load shows it cut with the engine's record of it.
 */
let pageLeaving = false;
let leaveWatched = false;

function watchPageLeave(): void {
  if (leaveWatched || typeof window === 'undefined') return;
  leaveWatched = true;
  const leaving = () => {
    pageLeaving = true;
  };
  window.addEventListener('beforeunload', leaving);
  window.addEventListener('pagehide', leaving);
}

/** Subscribes the router once per page, when the agent bridge exists. */
export function installRouter(): void {
  if (routerInstalled) return;
  const onEvent = agent()?.onEvent;
  if (!onEvent) return;
  routerInstalled = true;
  onEvent(routeEnvelope);
}

export function sendTurn(id: string, provider: AgentProviderId, model: string | undefined, text: string, attachments: string[] = [], opts: TurnOptions = {}, continuation = false): void {
  const a = agent();
  if (!a?.send) return;
  if (text.trim() === '' && attachments.length === 0) return;
  if (getConversation(id).streaming) return;
  installRouter();
  watchPageLeave();
  if (opts.activityManuscriptId && opts.activityManuscriptId.trim() !== '') appendAiActivity(opts.activityManuscriptId, provider, id);
  const rt = runtime(id);
  if (!continuation) rt.lastSend = { provider, model, prompt: text, attachments: [...attachments], opts };
  const turnId = newId();
  let prompt = opts.agentPrompt ?? text.trim();
  const restored = getConversation(id).messages.filter((m) => m.restored);
  let wrappedHere = false;
  if (restored.length > 0 && !rt.rehydratedContext) {
    prompt = wrapInHistory(restored, prompt);
    rt.rehydratedContext = true;
    wrappedHere = true;
  }
  rt.activeAssistantId = null;
  rt.builder.reset();
  rt.pendingEvidence = opts.evidence ?? [];
  rt.provider = provider;
  rt.turnId = turnId;
  rt.workspace = newWorkspaceAgentBook();
  rt.turnHadEvent = false;
  batcher.drop(id);
  countTurn(id);
  updateConversation(id, (old) => {
    const messages = [...old.messages];
    if (!continuation) {
      const user: ChatMessage = { id: newId(), role: 'user', text: text.trim() };
      if (attachments.length > 0) user.attachments = [...attachments];
      messages.push(user);
    }
    return { ...EMPTY_STATE, messages, streaming: true, status: 'Thinking', startedAt: Date.now() };
  });
  const request: Parameters<AgentClient['send']>[0] = { conversationId: id, provider, prompt, turnId };
  if (model !== undefined) request.model = model;
  if (opts.workingDirectory) request.workingDirectory = opts.workingDirectory;
  if (attachments.length > 0) request.attachments = [...attachments];
  a.send(request).then(
    () => {
      // The stream ended. A turn that got neither "done" nor "error" (the engine went away
      // mid-answer) would otherwise stream for ever and refuse every later send.
      if (rt.turnId !== turnId || pageLeaving) return;
      batcher.flush(id);
      failTurn(id, rt, STREAM_CUT_TEXT);
    },
    (error: unknown) => {
      if (rt.turnId !== turnId || pageLeaving) return;
      if (wrappedHere) rt.rehydratedContext = false;
      const message = errorText(error);
      batcher.flush(id);
      if (rt.activeAssistantId !== null) {
        failTurn(id, rt, message);
        return;
      }
      updateConversation(id, (old) => ({
        ...old,
        messages: [...old.messages, { id: newId(), role: 'assistant', text: `⚠️ ${message}`, provider }],
      }));
      endTurn(id, { failed: true, interrupted: isTransientFailure(message) });
    },
  );
}

export function cancelTurn(id: string): void {
  const state = getConversation(id);
  if (!state.streaming) return;
  const a = agent();
  if (state.pendingPermission) a?.respondPermission?.(state.pendingPermission.id, 'deny').catch(() => {});
  a?.cancel?.(id);
  endTurn(id, { cancelled: true });
}

export function retryTurn(id: string): void {
  const rt = runtimes.get(id);
  if (!rt?.lastSend || getConversation(id).streaming) return;
  updateConversation(id, (old) => {
    const messages = [...old.messages];
    if (messages[messages.length - 1]?.role === 'assistant') messages.pop();
    if (messages[messages.length - 1]?.role === 'user') messages.pop();
    return { ...old, messages, failed: false, cancelled: false, interrupted: false };
  });
  const { provider, model, prompt, attachments, opts } = rt.lastSend;
  sendTurn(id, provider, model, prompt, attachments, opts);
}

export function continueTurn(id: string): void {
  const rt = runtimes.get(id);
  if (!rt?.lastSend || getConversation(id).streaming) return;
  const { provider, model, opts } = rt.lastSend;
  const { agentPrompt: _prompt, ...rest } = opts;
  sendTurn(id, provider, model, 'Continue.', [], rest, true);
}

const DECISION_TEXT: Record<PermissionDecision, string> = { allow: 'Allowed once', 'always-allow': 'Always allowed', deny: 'Denied' };

/**
 * Answers the pending permission request. The decision goes into the activity list at once,
 * where it was made: the engine goes on as soon as it has the answer, and a decision recorded
 * only after its reply could land inside the text that followed, or be lost when the turn ended
 * first. The card stays until the engine has the answer; a failed answer takes the decision back
 * out of the list and keeps the card, with the failure shown, while the engine still waits.
 */
export async function answerPermission(id: string, decision: PermissionDecision): Promise<void> {
  const state = getConversation(id);
  const pending = state.pendingPermission;
  const respond = agent()?.respondPermission;
  if (!pending || state.permissionBusy || !respond) return;
  const rt = runtime(id);
  const turnId = rt.turnId;
  batcher.flush(id);
  const entry = rt.builder.recordActivity({ kind: 'activity', text: DECISION_TEXT[decision], label: 'Permission', status: decision === 'deny' ? 'failed' : 'completed' });
  commit(id, rt, { ensure: true, status: decision === 'deny' ? null : 'Thinking', extra: { permissionBusy: true, permissionError: null } });
  try {
    await respond(pending.id, decision);
  } catch (error) {
    if (rt.turnId !== null && rt.turnId === turnId && rt.builder.removeActivity(entry.id)) commit(id, rt, { status: 'Permission needed' });
    updateConversation(id, (old) => (old.pendingPermission?.id === pending.id ? { ...old, permissionBusy: false, permissionError: errorText(error) } : old));
    return;
  }
  updateConversation(id, (old) => (old.pendingPermission?.id === pending.id ? { ...old, pendingPermission: null, permissionBusy: false, permissionError: null } : { ...old, permissionBusy: false }));
}

/** Continues every conversation a passing failure interrupted. */
export function resumeInterruptedTurns(): void {
  for (const id of conversationIds()) {
    const s = getConversation(id);
    const rt = runtimes.get(id);
    if (!s.interrupted || !s.failed || s.cancelled || s.streaming || !rt?.lastSend) continue;
    // A turn that failed before any event never reached the engine: "Continue." would
    // answer nothing, so the original turn goes again.
    if (rt.lastTurnHadEvent) continueTurn(id);
    else retryTurn(id);
  }
}

/** Forgets every runtime (tests only). */
export function resetTurns(): void {
  runtimes.clear();
  reachWaiters.clear();
  batcher.reset();
  routerInstalled = false;
  pageLeaving = false;
  leaveWatched = false;
}

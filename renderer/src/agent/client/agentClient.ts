// The front end's road to the engine's agent service: JSON requests, the streamed turn, the
// permission answers and four broadcasters. Installed once as `window.oskel.agent`.
import { createEmitter } from '../../bridge/emitter';
import { invokeHost } from '../../bridge/host';
import type { AppViewContext } from '../panel/viewContext';
import type { AgentEventEnvelope } from './events';
import { textEnvelope } from './sse';
import { errorTextOf, openInPage, openInWorker, UnreachableError, type OpenTurnStream, type TurnStream, type TurnStreamPort } from './turnStream';
import type {
  AgentConfig,
  AgentConversationSummary,
  AgentModel,
  AgentProviderStatus,
  AgentSendRequest,
  AgentTranscriptMessage,
  McpIntegrationStatus,
  PermissionDecision,
  PermissionGrant,
} from './types';

export const ENGINE_NOT_RUNNING = 'engine is not running';
export const ENGINE_UNREACHABLE = 'cannot reach the engine';
export const ENGINE_TIMED_OUT = 'engine request timed out';
export { NO_EVENT_STREAM } from './turnStream';
export const MCP_UNAVAILABLE = 'External agent MCP integrations are not available in this build yet';
export const PERMISSION_INDEX_LIMIT = 512;
const POLL_MS = 400;
const WAIT_MS = 20_000;
const REQUEST_MS = 30_000;
const SLOW_REQUEST_MS = 120_000;
// How long the reading of a turn's stream holds the page at once: a stream that arrives faster
// than it is read would otherwise be read to its end before any frame is drawn, and the whole
// answer would be laid out at once after its last byte. A slice lasts twice as long as the
// page's own work took while reading last paused (drawing a frame, mostly), so that reading
// behind the stream catches up when frames are dear, yet not long enough to be a long task
// unless the page's own frames are: then reading keeps an equal share.
const READ_SLICE_MS = 8;
const READ_SLICE_MAX_MS = 40;
/** Events handled between two looks at the clock. */
const RECORDS_PER_LOOK = 32;

/** The longest a pause waits for a frame: a page that draws none (hidden) still reads on. */
const FRAME_WAIT_MS = 50;

/**
 * Resolves once the page has drawn its next frame, in a task after it; or after FRAME_WAIT_MS
 * when no frame comes. Not a MessageChannel message: WebKitGTK routes those through another
 * process, and while a big stream is arriving they come back hundreds of milliseconds late.
 */
export function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(fallback);
      resolve();
    };
    const fallback = setTimeout(finish, FRAME_WAIT_MS);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(finish, 0));
  });
}

interface Connection {
  baseUrl: string;
  token: string;
}

export interface AgentClientDeps {
  invoke?: (name: string, args?: object) => Promise<unknown>;
  fetch?: typeof fetch;
  /** Starts the worker that reads turn streams; by default one is started where the page can, unless `fetch` is given. */
  streamWorker?: () => TurnStreamPort | null;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

const enc = encodeURIComponent;

function startStreamWorker(): TurnStreamPort | null {
  if (typeof Worker === 'undefined') return null;
  return new Worker(new URL('./turnStreamWorker.ts', import.meta.url), { type: 'module', name: 'agent-stream' }) as unknown as TurnStreamPort;
}

export function createAgentClient(deps: AgentClientDeps = {}) {
  const invoke = deps.invoke ?? invokeHost;
  const doFetch: typeof fetch = deps.fetch ?? ((...args) => fetch(...args));
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = deps.now ?? (() => Date.now());

  // Conversations opened on the engine, per engine connection: a restarted engine has a new
  // port and token and knows none of them.
  const opened = new Map<string, Set<string>>();
  const permissionIndex = new Map<string, string>();
  const streams = new Map<string, Set<AbortController>>();
  const events = createEmitter<AgentEventEnvelope>();
  const providerStatuses = createEmitter<AgentProviderStatus>();
  const configs = createEmitter<AgentConfig>();
  const mcpConnections = createEmitter<unknown>();

  async function waitForEngine(limitMs = WAIT_MS): Promise<Connection> {
    const start = now();
    for (;;) {
      const reply = (await invoke('engine_connection', {})) as Connection | null | undefined;
      if (reply != null) return { baseUrl: reply.baseUrl, token: reply.token };
      if (now() - start >= limitMs) throw new Error(ENGINE_NOT_RUNNING);
      await sleep(POLL_MS);
    }
  }

  /** `conn`: the engine a caller already asked for, so that its requests go to the same engine without asking again. */
  async function engineFetch<T = unknown>(path: string, options: { method?: string; body?: unknown; timeoutMs?: number; onSent?: () => void; conn?: Connection } = {}): Promise<T> {
    const { baseUrl, token } = options.conn ?? (await waitForEngine());
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, options.timeoutMs ?? REQUEST_MS);
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    const init: RequestInit = { method: options.method ?? 'GET', headers, signal: controller.signal };
    if (options.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    try {
      let reply: Response;
      try {
        const pending = doFetch(baseUrl + path, init);
        options.onSent?.();
        reply = await pending;
      } catch {
        throw new Error(timedOut ? ENGINE_TIMED_OUT : ENGINE_UNREACHABLE);
      }
      if (!reply.ok) throw new EngineReplyError(reply.status, await errorTextOf(reply));
      if (reply.status === 204) return undefined as T;
      try {
        return (await reply.json()) as T;
      } catch {
        throw new Error(timedOut ? ENGINE_TIMED_OUT : ENGINE_UNREACHABLE);
      }
    } finally {
      clearTimeout(timer);
    }
  }

  /** Parses, checks and dispatches one record; a valid piece of answer text teaches `shape` its records' shape. */
  function deliver(envelope: AgentEventEnvelope): void {
    if (envelope.event.kind === 'permission-request') {
      permissionIndex.delete(envelope.event.id);
      permissionIndex.set(envelope.event.id, envelope.conversationId);
      while (permissionIndex.size > PERMISSION_INDEX_LIMIT) {
        const oldest = permissionIndex.keys().next().value as string;
        permissionIndex.delete(oldest);
      }
    }
    events.emit(envelope);
  }

  async function openConversation(conn: Connection, conversationId: string): Promise<void> {
    const key = `${conn.baseUrl}\n${conn.token}`;
    const set = opened.get(key) ?? new Set<string>();
    if (set.has(conversationId)) return;
    await engineFetch('/v1/agent/sessions', { method: 'POST', body: { conversationId }, conn });
    set.add(conversationId);
    opened.set(key, set);
  }

  function forgetConversation(conn: Connection, conversationId: string): void {
    opened.get(`${conn.baseUrl}\n${conn.token}`)?.delete(conversationId);
  }

  // A turn's reply is read in a worker (see turnStream.ts); tests that give their own fetch and no worker read it here.
  const streamWorker = deps.streamWorker ?? (deps.fetch ? null : startStreamWorker);
  const openTurn: OpenTurnStream = streamWorker ? openInWorker(streamWorker, openInPage(doFetch)) : openInPage(doFetch);

  async function postTurn(conn: Connection, request: AgentSendRequest, signal: AbortSignal): Promise<TurnStream> {
    const { conversationId, ...body } = request;
    try {
      return await openTurn(
        `${conn.baseUrl}/v1/agent/sessions/${enc(conversationId)}/messages`,
        { headers: { Authorization: `Bearer ${conn.token}`, 'Content-Type': 'application/json', Accept: 'text/event-stream' }, body: JSON.stringify(body) },
        signal,
      );
    } catch (error) {
      if (signal.aborted || !(error instanceof UnreachableError)) throw error;
      throw new Error(ENGINE_UNREACHABLE);
    }
  }

  async function send(request: AgentSendRequest): Promise<void> {
    const conn = await waitForEngine();
    await openConversation(conn, request.conversationId);
    const controller = new AbortController();
    const set = streams.get(request.conversationId) ?? new Set<AbortController>();
    set.add(controller);
    streams.set(request.conversationId, set);
    try {
      let reply = await postTurn(conn, request, controller.signal);
      if (reply.status === 404) {
        // The engine lost the conversation (a restart under the same address): open it once more.
        reply.cancel();
        forgetConversation(conn, request.conversationId);
        await openConversation(conn, request.conversationId);
        reply = await postTurn(conn, request, controller.signal);
      }
      if (!reply.ok) throw new EngineReplyError(reply.status, await reply.errorText());
      let slice = READ_SLICE_MS;
      // Only the time spent handling events counts towards a slice, not waiting for the engine: a
      // pause after events that came after a wait would leave the rest of the stream unread, and
      // a connection that then fails (an engine gone right after its last event) drops it unread.
      let worked = 0;
      let since = 0;
      const pause = async () => {
        const paused = performance.now();
        await afterNextFrame();
        const away = performance.now() - paused;
        slice = Math.min(Math.max(READ_SLICE_MAX_MS, away), Math.max(READ_SLICE_MS, 2 * away));
        worked = 0;
        since = performance.now();
      };
      for (;;) {
        const items = await reply.next();
        if (items === null) break;
        since = performance.now();
        // Items read late may be thousands of events: the clock is read within them too.
        for (let i = 0; i < items.length; i++) {
          const item = items[i];
          deliver(item.kind === 'text' ? textEnvelope(item) : item.envelope);
          if ((i + 1) % RECORDS_PER_LOOK === 0 && worked + performance.now() - since > slice) await pause();
        }
        worked += performance.now() - since;
        if (worked > slice) await pause();
      }
    } catch (error) {
      // A stream stopped on purpose (Stop, a title given up) ends quietly.
      if (controller.signal.aborted) return;
      throw error;
    } finally {
      set.delete(controller);
      if (set.size === 0) streams.delete(request.conversationId);
    }
  }

  function abortStreams(conversationId: string): void {
    for (const controller of streams.get(conversationId) ?? []) controller.abort();
  }

  async function pickAttachments(): Promise<string[]> {
    const reply = await invoke('plugin:dialog|open', { title: 'Attach files', multiple: true, directory: false });
    if (reply == null) return [];
    if (typeof reply === 'string') return [reply];
    return Array.isArray(reply) ? reply.filter((p): p is string => typeof p === 'string') : [];
  }

  function cancel(conversationId: string): void {
    // The interrupt is posted first, then the stream is let go: an open stream must not keep
    // one of the few connections the page has to the engine, and with every one of them taken
    // by streams the interrupt itself gets the connection the stream gives up.
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      abortStreams(conversationId);
    };
    engineFetch(`/v1/agent/sessions/${enc(conversationId)}/interrupt`, { method: 'POST', body: {}, onSent: release })
      .catch(() => {})
      .finally(release);
  }

  async function respondPermission(requestId: string, decision: PermissionDecision): Promise<boolean> {
    const conversationId = permissionIndex.get(requestId);
    if (conversationId === undefined) return false;
    const reply = await engineFetch<unknown>(`/v1/agent/sessions/${enc(conversationId)}/permissions/${enc(requestId)}`, {
      method: 'POST',
      body: { decision },
    });
    if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) throw new Error('engine returned an invalid permission reply');
    const handled = (reply as { handled?: unknown }).handled;
    if (handled === true) permissionIndex.delete(requestId);
    return handled as boolean;
  }

  const unavailable = (integration: string): McpIntegrationStatus => ({
    integration,
    configPath: '',
    active: false,
    installed: false,
    configIssue: MCP_UNAVAILABLE,
  });

  return {
    providers: () => engineFetch<AgentProviderStatus[]>('/v1/agent/providers'),
    config: () => engineFetch<AgentConfig>('/v1/agent/config'),
    updateConfig: async (patch: Partial<AgentConfig>) => {
      const config = await engineFetch<AgentConfig>('/v1/agent/config', { method: 'PATCH', body: patch });
      configs.emit(config);
      return config;
    },
    probe: async (provider?: string, options?: { force?: boolean }) => {
      const body: Record<string, unknown> = {};
      if (provider !== undefined) body.provider = provider;
      if (options?.force) body.force = true;
      const list = await engineFetch<AgentProviderStatus[]>('/v1/agent/probe', { method: 'POST', body, timeoutMs: SLOW_REQUEST_MS });
      for (const status of list) providerStatuses.emit(status);
      return list;
    },
    models: () => engineFetch<AgentModel[]>('/v1/agent/models', { timeoutMs: SLOW_REQUEST_MS }),
    listConversations: async () =>
      (await engineFetch<{ conversations: AgentConversationSummary[] }>('/v1/agent/conversations')).conversations,
    loadConversation: async (conversationId: string) =>
      (await engineFetch<{ messages: AgentTranscriptMessage[] }>(`/v1/agent/conversations/${enc(conversationId)}/transcript`)).messages,
    setConversationTitle: async (conversationId: string, title: string, custom = true) => {
      await engineFetch(`/v1/agent/conversations/${enc(conversationId)}/title`, { method: 'PUT', body: { title, custom } });
    },
    deleteConversation: async (conversationId: string) => {
      await engineFetch(`/v1/agent/conversations/${enc(conversationId)}`, { method: 'DELETE' });
    },
    send,
    pickAttachments,
    cancel,
    respondPermission,
    updateAppViewContext: (_context: AppViewContext) => {},
    permissionGrants: async (_query: { conversationId: string; root: string }): Promise<PermissionGrant[]> => [],
    revokePermissionGrant: async (_grant: { id: string; conversationId: string }) => false,
    mcpIntegrations: async (): Promise<unknown[]> => [],
    mcpIntegrationStatuses: async (): Promise<McpIntegrationStatus[]> => [],
    setupMcpIntegrations: async (_options?: unknown) => ({ enabled: [], active: [], changes: [], statuses: [], errors: [] }),
    mcpConnectionStatuses: async (): Promise<unknown[]> => [],
    mcpIntegrationStatus: async (integration: string) => unavailable(integration),
    verifyMcpIntegration: async (integration: string) => ({ ...unavailable(integration), verified: false, verifyIssue: MCP_UNAVAILABLE }),
    verifyLiveMcpIntegrations: async (_list?: unknown): Promise<unknown[]> => [],
    installMcpIntegration: async (_integration: string, _options?: unknown): Promise<never> => {
      throw new Error(MCP_UNAVAILABLE);
    },
    removeMcpIntegration: async (_integration: string): Promise<never> => {
      throw new Error(MCP_UNAVAILABLE);
    },
    prewarm: (_provider: string) => {},
    onEvent: (cb: (envelope: AgentEventEnvelope) => void) => events.subscribe(cb),
    onProviderStatus: (cb: (status: AgentProviderStatus) => void) => providerStatuses.subscribe(cb),
    onConfig: (cb: (config: AgentConfig) => void) => configs.subscribe(cb),
    onMcpConnectionStatus: (cb: (status: unknown) => void) => mcpConnections.subscribe(cb),
  };
}

export type AgentClient = ReturnType<typeof createAgentClient>;

/** A non-2xx engine reply; the message is the text the user sees. */
export class EngineReplyError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'EngineReplyError';
  }
}

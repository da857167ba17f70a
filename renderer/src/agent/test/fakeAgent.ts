import { vi } from 'vitest';
import type { AgentEvent, AgentEventEnvelope } from '../client/events';
import type { AgentSendRequest } from '../client/types';

/** A `window` holding a fake agent bridge whose sends the test settles and whose events it emits. */
export function installFakeAgent() {
  const subscribers = new Set<(e: AgentEventEnvelope) => void>();
  const sends: Array<{ request: AgentSendRequest; resolve: () => void; reject: (e: unknown) => void }> = [];
  // Permission answers reach the engine when the test says so, as a real reply may come after
  // the events the answer let through.
  const permissionReplies: Array<{ id: string; decision: string; resolve: (handled: boolean) => void; reject: (e: unknown) => void }> = [];
  const agent = {
    send: vi.fn(
      (request: AgentSendRequest) =>
        new Promise<void>((resolve, reject) => {
          sends.push({ request, resolve, reject });
        }),
    ),
    onEvent: vi.fn((cb: (e: AgentEventEnvelope) => void) => {
      subscribers.add(cb);
      return () => subscribers.delete(cb);
    }),
    cancel: vi.fn((_id: string) => {}),
    respondPermission: vi.fn(
      (id: string, decision: string) =>
        new Promise<boolean>((resolve, reject) => {
          permissionReplies.push({ id, decision, resolve, reject });
        }),
    ),
  };
  const frames: Array<() => void> = [];
  const events: Array<{ type: string; detail: unknown }> = [];
  const listeners: Array<{ type: string; cb: () => void }> = [];
  const win = {
    oskel: { agent },
    dispatchEvent: (e: Event) => {
      events.push({ type: e.type, detail: (e as CustomEvent).detail });
      return true;
    },
    addEventListener: (type: string, cb: () => void) => listeners.push({ type, cb }),
    removeEventListener: (type: string, cb: () => void) => {
      const at = listeners.findIndex((l) => l.type === type && l.cb === cb);
      if (at !== -1) listeners.splice(at, 1);
    },
  };
  vi.stubGlobal('window', win);
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  return {
    agent,
    sends,
    events,
    emit(conversationId: string, event: AgentEvent, turnId?: string) {
      const envelope: AgentEventEnvelope = { conversationId, event };
      if (turnId !== undefined) envelope.turnId = turnId;
      for (const cb of [...subscribers]) cb(envelope);
    },
    /** Runs the pending animation frame callbacks. */
    frame() {
      const due = frames.splice(0);
      for (const cb of due) cb();
      return due.length;
    },
    lastTurn: () => sends[sends.length - 1].request.turnId,
    /** Fires a window event (such as the page's unload ones) at its listeners. */
    fire(type: string) {
      for (const l of listeners.filter((l) => l.type === type)) l.cb();
    },
    permissionReplies,
    /** Lets the oldest held permission answer reach the engine (or fail with `error`). */
    async replyPermission(error?: unknown) {
      const reply = permissionReplies.shift();
      if (!reply) throw new Error('no permission answer is waiting');
      if (error === undefined) reply.resolve(true);
      else reply.reject(error);
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

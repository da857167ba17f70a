// A turn's event stream as the client reads it: the reply's status, then what it holds, in
// order (StreamItems: answer text joined into runs, and the other events checked). The stream
// is read in a worker where one can run. WebKitGTK delivers a stream's pieces to the thread
// that fetched it, and pieces that arrive while that thread is busy drawing are handed over in
// one go, each kept in a buffer that is copied whole at every piece: a frame of 100 ms behind
// an answer of 20,000 pieces then costs more than the answer's reading. The worker's thread
// does not draw, so it takes each piece as it comes and reads its records; the page gets what
// was read so far whenever it asks again: for a long answer, a few runs of text instead of
// megabytes of records. Without a worker the page reads the reply itself.
import { RecordReader, type StreamItem } from './sse';

/** What the page tells the worker. */
export type TurnStreamRequest =
  | { kind: 'start'; id: number; url: string; headers: Record<string, string>; body: string }
  | { kind: 'more'; id: number }
  | { kind: 'abort'; id: number };

/** What the worker tells the page, in this order: `reply`, then `items` (each after a `more`), then `end` or `failed`. */
export type TurnStreamReply =
  | { kind: 'reply'; id: number; status: number; errorText?: string }
  | { kind: 'items'; id: number; items: StreamItem[] }
  | { kind: 'end'; id: number }
  | { kind: 'failed'; id: number; message: string; unreachable: boolean };

export interface TurnStream {
  status: number;
  ok: boolean;
  /** The reply's own account of a refusal (its "detail"), or one from its status. */
  errorText(): Promise<string>;
  /** What the stream holds next, in order; null at the end. Rejects when the connection failed or the signal aborted. */
  next(): Promise<StreamItem[] | null>;
  /** Lets the reply go unread. */
  cancel(): void;
}

/** Where a turn's reply comes from: `unreachable` when no reply came at all. */
export type OpenTurnStream = (url: string, init: { headers: Record<string, string>; body: string }, signal: AbortSignal) => Promise<TurnStream>;

export class UnreachableError extends Error {}

export async function errorTextOf(reply: Response): Promise<string> {
  try {
    const body = (await reply.json()) as unknown;
    if (typeof body === 'object' && body !== null && typeof (body as { detail?: unknown }).detail === 'string') {
      return (body as { detail: string }).detail;
    }
  } catch {
    // Not JSON: the status says it.
  }
  return `engine returned ${reply.status}`;
}

/**
 * Reads `reader` to its end as fast as pieces arrive, keeping them until `next` takes them, so
 * that no piece waits in the engine's buffer while the page is busy between its reads.
 */
export function readEagerly(reader: ReadableStreamDefaultReader<Uint8Array>, signal?: AbortSignal): { next(): Promise<Uint8Array | null> } {
  const queue = createQueue<Uint8Array>();
  void (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        queue.push(value);
      }
      queue.end();
    } catch (error) {
      queue.fail(error, signal?.aborted === true);
    }
  })();
  return queue;
}

/** The page's own reading, with `doFetch`. */
export function openInPage(doFetch: typeof fetch): OpenTurnStream {
  return async (url, init, signal) => {
    let reply: Response;
    try {
      reply = await doFetch(url, { method: 'POST', headers: init.headers, body: init.body, signal });
    } catch (error) {
      if (signal.aborted) throw error;
      throw new UnreachableError();
    }
    let source: { next(): Promise<Uint8Array | null> } | null = null;
    const records = new RecordReader();
    let ended = false;
    return {
      status: reply.status,
      ok: reply.ok,
      errorText: () => errorTextOf(reply),
      next: async () => {
        if (!reply.body) throw new Error(NO_EVENT_STREAM);
        source ??= readEagerly(reply.body.getReader(), signal);
        while (!ended) {
          const chunk = await source.next();
          if (chunk === null) {
            ended = true;
            records.end();
          } else records.feed(chunk);
          const items = records.take();
          if (items.length > 0) return items;
        }
        return null;
      },
      cancel: () => letGo(reply),
    };
  };
}

export const NO_EVENT_STREAM = 'engine returned no event stream';

/** Lets a reply go unread; nobody waits on it, so a failure to do so is only logged. */
export function letGo(reply: Response): void {
  reply.body?.cancel().catch((error: unknown) => console.warn('[agent] an unread reply could not be let go', error));
}

/** The two ends of a worker as the page uses them (a Worker, or a fake in tests). */
export interface TurnStreamPort {
  postMessage(message: TurnStreamRequest): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<TurnStreamReply>) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
}

/**
 * Reading through a worker made by `start`. Returns null when none can be made; a worker that
 * fails later fails the streams it held, and the next turns are read by `fallback`.
 */
export function openInWorker(start: () => TurnStreamPort | null, fallback: OpenTurnStream): OpenTurnStream {
  let port: TurnStreamPort | null | undefined;
  let nextId = 1;
  const open = new Map<number, { onReply(reply: TurnStreamReply): void; onLost(error: Error): void }>();

  const ensurePort = (): TurnStreamPort | null => {
    if (port !== undefined) return port;
    try {
      port = start();
    } catch (error) {
      console.error('[agent] the stream reader could not start; answers are read on the page', error);
      port = null;
    }
    port?.addEventListener('message', (event: MessageEvent<TurnStreamReply>) => open.get(event.data.id)?.onReply(event.data));
    port?.addEventListener('error', (event: Event) => {
      console.error('[agent] the stream reader failed; answers are read on the page from now on', event);
      port = null;
      const lost = [...open.values()];
      open.clear();
      for (const stream of lost) stream.onLost(new Error(READER_FAILED));
    });
    return port;
  };

  return (url, init, signal) => {
    const worker = ensurePort();
    if (!worker) return fallback(url, init, signal);
    const id = nextId++;
    return new Promise<TurnStream>((resolveStream, rejectStream) => {
      const queue = createQueue<StreamItem[]>();
      let answered = false;
      let finished = false;
      const finish = () => {
        finished = true;
        open.delete(id);
        signal.removeEventListener('abort', onAbort);
      };
      const onAbort = () => {
        if (finished) return;
        finish();
        worker.postMessage({ kind: 'abort', id });
        const error = signal.reason ?? new DOMException('The stream was stopped.', 'AbortError');
        if (answered) queue.fail(error, true);
        else rejectStream(error);
      };
      open.set(id, {
        onReply(reply) {
          if (reply.kind === 'reply') {
            answered = true;
            const ok = reply.status >= 200 && reply.status < 300;
            // A refusal comes with no bytes after it.
            if (!ok) {
              finish();
              queue.end();
            }
            const errorText = reply.errorText ?? `engine returned ${reply.status}`;
            resolveStream({
              status: reply.status,
              ok,
              errorText: async () => errorText,
              next: () => queue.next(),
              cancel: () => {
                if (finished) return;
                finish();
                worker.postMessage({ kind: 'abort', id });
                queue.end();
              },
            });
          } else if (reply.kind === 'items') {
            // Asked at once: the worker reads on while these are handled.
            worker.postMessage({ kind: 'more', id });
            queue.push(reply.items);
          } else if (reply.kind === 'end') {
            finish();
            queue.end();
          } else {
            finish();
            const error = reply.unreachable ? new UnreachableError() : new Error(reply.message);
            if (answered) queue.fail(error);
            else rejectStream(error);
          }
        },
        onLost(error) {
          finish();
          if (answered) queue.fail(error);
          else rejectStream(error);
        },
      });
      if (signal.aborted) {
        onAbort();
        return;
      }
      signal.addEventListener('abort', onAbort);
      worker.postMessage({ kind: 'start', id, url, headers: init.headers, body: init.body });
    });
  };
}

export const READER_FAILED = 'the answer could not be read: its reader stopped';

/** Values waiting to be handled, in order, then the end or a failure. */
function createQueue<T>() {
  const chunks: Array<T | null> = [];
  let taken = 0;
  let ended = false;
  let failure: { error: unknown } | null = null;
  let wake = null as (() => void) | null;
  const rouse = () => {
    const w = wake;
    wake = null;
    w?.();
  };
  return {
    push(chunk: T) {
      chunks.push(chunk);
      rouse();
    },
    end() {
      ended = true;
      rouse();
    },
    /** A stream stopped on purpose (`now`) ends at once; a connection lost, after the bytes that came before it. */
    fail(error: unknown, now = false) {
      if (ended) return;
      failure = { error };
      ended = true;
      if (now) {
        chunks.length = 0;
        taken = 0;
      }
      rouse();
    },
    async next(): Promise<T | null> {
      for (;;) {
        if (taken < chunks.length) break;
        if (failure) throw failure.error;
        if (ended) return null;
        await new Promise<void>((resolve) => (wake = resolve));
      }
      const chunk = chunks[taken] as T;
      chunks[taken++] = null;
      if (taken === chunks.length) {
        chunks.length = 0;
        taken = 0;
      }
      return chunk;
    },
  };
}

// The worker's side of a turn's stream (see turnStream.ts): fetches the turn, reads each piece
// as it arrives, and hands the page what it read so far each time the page asks again.
import { RecordReader } from './sse';
import { errorTextOf, letGo, NO_EVENT_STREAM, type TurnStreamReply, type TurnStreamRequest } from './turnStream';

interface Serving {
  controller: AbortController;
  records: RecordReader;
  /** The page has asked for items and none were sent since. */
  wanted: boolean;
}

/** Handles the page's requests, answering through `post`; returns the handler of one request. */
export function serveTurnStreams(post: (reply: TurnStreamReply) => void, doFetch: typeof fetch = (...args) => fetch(...args)) {
  const serving = new Map<number, Serving>();

  const send = (id: number, stream: Serving) => {
    if (!stream.wanted) return;
    const items = stream.records.take();
    if (items.length === 0) return;
    stream.wanted = false;
    post({ kind: 'items', id, items });
  };

  const run = async (id: number, url: string, headers: Record<string, string>, body: string) => {
    const stream: Serving = { controller: new AbortController(), records: new RecordReader(), wanted: true };
    serving.set(id, stream);
    const { signal } = stream.controller;
    let reply: Response;
    try {
      reply = await doFetch(url, { method: 'POST', headers, body, signal });
    } catch (error) {
      serving.delete(id);
      if (!signal.aborted) post({ kind: 'failed', id, message: String(error), unreachable: true });
      return;
    }
    if (signal.aborted) {
      letGo(reply);
      return;
    }
    if (!reply.ok) {
      const errorText = await errorTextOf(reply);
      serving.delete(id);
      if (!signal.aborted) post({ kind: 'reply', id, status: reply.status, errorText });
      return;
    }
    post({ kind: 'reply', id, status: reply.status });
    if (!reply.body) {
      serving.delete(id);
      post({ kind: 'failed', id, message: NO_EVENT_STREAM, unreachable: false });
      return;
    }
    const reader = reply.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        stream.records.feed(value);
        send(id, stream);
      }
    } catch (error) {
      serving.delete(id);
      if (signal.aborted) return;
      // What came before the failure is the page's still.
      stream.wanted = true;
      send(id, stream);
      post({ kind: 'failed', id, message: error instanceof Error ? error.message : String(error), unreachable: false });
      return;
    }
    serving.delete(id);
    if (signal.aborted) return;
    stream.records.end();
    stream.wanted = true;
    send(id, stream);
    post({ kind: 'end', id });
  };

  return (request: TurnStreamRequest) => {
    if (request.kind === 'start') {
      void run(request.id, request.url, request.headers, request.body);
      return;
    }
    const stream = serving.get(request.id);
    if (!stream) return;
    if (request.kind === 'more') {
      stream.wanted = true;
      send(request.id, stream);
    } else {
      serving.delete(request.id);
      stream.controller.abort();
    }
  };
}

// The worker's side of a turn's stream (see turnStream.ts): fetches the turn, reads each piece
// as it arrives, and hands the page the bytes gathered so far each time the page asks again.
import { errorTextOf, NO_EVENT_STREAM, type TurnStreamReply, type TurnStreamRequest } from './turnStream';

interface Serving {
  controller: AbortController;
  pieces: Uint8Array[];
  /** The page has asked for bytes and none were sent since. */
  wanted: boolean;
}

/** Handles the page's requests, answering through `post`; returns the handler of one request. */
export function serveTurnStreams(post: (reply: TurnStreamReply, transfer?: Transferable[]) => void, doFetch: typeof fetch = (...args) => fetch(...args)) {
  const serving = new Map<number, Serving>();

  const send = (id: number, stream: Serving) => {
    if (!stream.wanted || stream.pieces.length === 0) return;
    const bytes = join(stream.pieces);
    stream.pieces = [];
    stream.wanted = false;
    post({ kind: 'bytes', id, bytes }, [bytes.buffer]);
  };

  const run = async (id: number, url: string, headers: Record<string, string>, body: string) => {
    const stream: Serving = { controller: new AbortController(), pieces: [], wanted: true };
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
      void reply.body?.cancel().catch(() => {});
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
        stream.pieces.push(value);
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

function join(pieces: Uint8Array[]): Uint8Array {
  if (pieces.length === 1 && pieces[0].byteOffset === 0 && pieces[0].byteLength === pieces[0].buffer.byteLength) return pieces[0];
  let length = 0;
  for (const piece of pieces) length += piece.byteLength;
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.byteLength;
  }
  return bytes;
}

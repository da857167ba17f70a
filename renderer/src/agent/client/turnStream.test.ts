import { describe, expect, it, vi } from 'vitest';
import { openInPage, openInWorker, readEagerly, READER_FAILED, UnreachableError, type TurnStreamPort, type TurnStreamReply, type TurnStreamRequest } from './turnStream';

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (chunks: Uint8Array[]) => new TextDecoder().decode(new Uint8Array(chunks.flatMap((c) => [...c])));

async function drain(source: { next(): Promise<Uint8Array | null> }): Promise<Uint8Array[]> {
  const out: Uint8Array[] = [];
  for (let chunk = await source.next(); chunk !== null; chunk = await source.next()) out.push(chunk);
  return out;
}

/** A worker port whose replies the test sends and whose failure it causes. */
function fakePort() {
  const requests: TurnStreamRequest[] = [];
  const message: Array<(event: MessageEvent<TurnStreamReply>) => void> = [];
  const error: Array<(event: Event) => void> = [];
  const port: TurnStreamPort = {
    postMessage: (request) => void requests.push(request),
    addEventListener: ((type: string, listener: never) => {
      if (type === 'message') message.push(listener);
      else error.push(listener);
    }) as TurnStreamPort['addEventListener'],
  };
  return {
    port,
    requests,
    reply: (data: TurnStreamReply) => message.forEach((l) => l({ data } as MessageEvent<TurnStreamReply>)),
    fail: () => error.forEach((l) => l(new Event('error'))),
  };
}

const init = { headers: {}, body: '{}' };
const part = { kind: 'text' as const, conversationId: 'c', text: 'part' };

describe('reading a reply as its pieces come', () => {
  it('keeps pieces read ahead in order and ends after them', async () => {
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const piece of ['a', 'b', 'c']) c.enqueue(bytes(piece));
        c.close();
      },
    });
    expect(text(await drain(readEagerly(body.getReader())))).toBe('abc');
  });

  it('gives the pieces that came before a lost connection, then its failure; a stop ends at once', async () => {
    for (const stopped of [false, true]) {
      const controller = new AbortController();
      let ctrl!: ReadableStreamDefaultController<Uint8Array>;
      const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctrl = c) });
      const source = readEagerly(body.getReader(), controller.signal);
      ctrl.enqueue(bytes('kept'));
      await new Promise((r) => setTimeout(r, 0));
      if (stopped) controller.abort();
      ctrl.error(new TypeError('network error'));
      await new Promise((r) => setTimeout(r, 0));
      if (!stopped) expect(text([(await source.next())!])).toBe('kept');
      await expect(source.next()).rejects.toThrow('network error');
    }
  });

  it('tells an unreachable engine from a refusal', async () => {
    const signal = new AbortController().signal;
    await expect(openInPage((() => Promise.reject(new TypeError('x'))) as unknown as typeof fetch)('http://e/x', init, signal)).rejects.toBeInstanceOf(UnreachableError);
    const refused = await openInPage((async () => new Response(JSON.stringify({ detail: 'busy' }), { status: 409 })) as unknown as typeof fetch)('http://e/x', init, signal);
    expect([refused.ok, refused.status, await refused.errorText()]).toEqual([false, 409, 'busy']);
  });
});

describe('reading a reply in a worker', () => {
  it('reads on the page when no worker can start, and from then on', async () => {
    const page = vi.fn(openInPage((async () => new Response('data: {}\n\n', { status: 200 })) as unknown as typeof fetch));
    for (const start of [() => null, () => { throw new Error('refused by the page'); }]) {
      page.mockClear();
      const open = openInWorker(start, page);
      const signal = new AbortController().signal;
      await open('http://e/x', init, signal);
      await open('http://e/x', init, signal);
      expect(page).toHaveBeenCalledTimes(2);
    }
  });

  it('fails the streams a failed worker held, with a message, and reads the next turns on the page', async () => {
    const worker = fakePort();
    const page = vi.fn(openInPage((async () => new Response('', { status: 200 })) as unknown as typeof fetch));
    const open = openInWorker(() => worker.port, page);
    const signal = new AbortController().signal;
    const waiting = open('http://e/a', init, signal);
    const started = open('http://e/b', init, signal);
    worker.reply({ kind: 'reply', id: 2, status: 200 });
    const stream = await started;
    worker.reply({ kind: 'items', id: 2, items: [part] });
    expect(worker.requests.map((r) => r.kind)).toEqual(['start', 'start', 'more']);
    worker.fail();
    await expect(waiting).rejects.toThrow(READER_FAILED);
    // What had come is still handed over before the failure.
    expect(await stream.next()).toEqual([part]);
    await expect(stream.next()).rejects.toThrow(READER_FAILED);
    await open('http://e/c', init, signal);
    expect(page).toHaveBeenCalledTimes(1);
  });

  it('stops the worker reading a stream the page let go, and hands over nothing after', async () => {
    const worker = fakePort();
    const open = openInWorker(() => worker.port, openInPage(fetch));
    const controller = new AbortController();
    const opened = open('http://e/a', init, controller.signal);
    worker.reply({ kind: 'reply', id: 1, status: 200 });
    const stream = await opened;
    worker.reply({ kind: 'items', id: 1, items: [{ kind: 'text', conversationId: 'c', text: 'late' }] });
    controller.abort();
    expect(worker.requests.at(-1)).toEqual({ kind: 'abort', id: 1 });
    await expect(stream.next()).rejects.toMatchObject({ name: 'AbortError' });
    // A stop before the reply came.
    const early = new AbortController();
    const before = open('http://e/b', init, early.signal);
    early.abort();
    await expect(before).rejects.toMatchObject({ name: 'AbortError' });
    expect(worker.requests.at(-1)).toEqual({ kind: 'abort', id: 2 });
  });
});

import { createServer } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EngineClient } from './EngineClient';
import { EngineError } from './EngineError';
import { EngineTransport } from './EngineTransport';

const conn = { baseUrl: 'http://127.0.0.1:9', token: 'tok' };

afterEach(() => vi.useRealTimers());

function replyWith(status: number, body: string | null, statusText = '') {
  return vi.fn(async () => new Response(body, { status, statusText }));
}

/** A fetch that honours the abort signal and otherwise never answers. */
function hangingFetch() {
  return vi.fn(
    (_url: RequestInfo | URL, init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        if (init?.signal?.aborted) reject(new DOMException('The operation was aborted.', 'AbortError'));
        init?.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
      }),
  );
}

async function failure(promise: Promise<unknown>): Promise<EngineError> {
  try {
    await promise;
  } catch (error) {
    return error as EngineError;
  }
  throw new Error('expected a rejection');
}

describe('EngineTransport errors', () => {
  it.each([
    ['text detail', 404, 'Not Found', '{"detail":"paper not found"}', 'paper not found'],
    ['non-text detail as JSON', 422, 'Unprocessable Entity', '{"detail":[{"loc":["body"],"msg":"bad"}]}', '[{"loc":["body"],"msg":"bad"}]'],
    ['body that is not JSON', 404, 'Not Found', '<html>nope</html>', '404 Not Found'],
    ['JSON without detail', 500, 'Internal Server Error', '{"error":"x"}', '500 Internal Server Error'],
    ['empty body', 503, 'Service Unavailable', '', '503 Service Unavailable'],
  ])('http: %s', async (_name, status, statusText, body, message) => {
    const transport = new EngineTransport(conn, replyWith(status, body, statusText));
    const error = await failure(transport.request('/v1/references'));
    expect(error).toBeInstanceOf(EngineError);
    expect({ name: error.name, kind: error.kind, status: error.status, message: error.message, detail: error.detail }).toEqual({
      name: 'EngineError', kind: 'http', status, message, detail: message,
    });
  });

  it('times out when the headers do not arrive in time', async () => {
    vi.useFakeTimers();
    const transport = new EngineTransport(conn, hangingFetch());
    const pending = failure(transport.request('/v1/references?q=1'));
    await vi.advanceTimersByTimeAsync(30_000);
    const error = await pending;
    expect([error.kind, error.message, error.status]).toEqual(['timeout', 'request to /v1/references?q=1 timed out', undefined]);
  });

  it('times out when the body stalls after the headers', async () => {
    vi.useFakeTimers();
    const stalled = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"refer'));
          init?.signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return new Response(body, { status: 200 });
    });
    const pending = failure(new EngineTransport(conn, stalled).request('/v1/references', { timeoutMs: 500 }));
    await vi.advanceTimersByTimeAsync(500);
    expect((await pending).kind).toBe('timeout');
  });

  it('reports the caller abort as "request aborted", before and during the request', async () => {
    const transport = new EngineTransport(conn, hangingFetch());
    const before = new AbortController();
    before.abort();
    expect((await failure(transport.request('/health', { signal: before.signal }))).message).toBe('request aborted');
    const during = new AbortController();
    const pending = failure(transport.request('/health', { signal: during.signal }));
    during.abort();
    expect(await pending).toMatchObject({ kind: 'aborted', detail: 'request aborted' });
  });

  it('reports a refused port as unreachable with the failure message', async () => {
    const server = createServer();
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = (server.address() as { port: number }).port;
    await new Promise<void>((resolve) => server.close(() => resolve()));
    const error = await failure(new EngineTransport({ baseUrl: `http://127.0.0.1:${port}`, token: 't' }).request('/health'));
    expect(error.kind).toBe('unreachable');
    expect(error.message).not.toBe('');
    const bare = await failure(new EngineTransport(conn, vi.fn(async () => Promise.reject({}))).request('/health'));
    expect(bare.message).toBe('engine unreachable');
  });
});

describe('EngineTransport replies', () => {
  it('gives no value for 204 and a parse error (not an EngineError) for an empty 200', async () => {
    expect(await new EngineClient(conn, replyWith(204, null)).references.remove('p1')).toBeUndefined();
    const error = await failure(new EngineClient(conn, replyWith(200, '')).references.remove('p1'));
    expect(error).toBeInstanceOf(SyntaxError);
  });

  it('sends the token always and a JSON body only when there is one', async () => {
    const fetchImpl = replyWith(200, '{"references":[{"id":"a"}]}');
    const client = new EngineClient(conn, fetchImpl);
    expect(await client.references.list()).toEqual([{ id: 'a' }]);
    await client.admin.exportReferences('bibtex');
    await client.admin.exportReferences('ris', ['p1']);
    const calls = fetchImpl.mock.calls as unknown as [string, RequestInit][];
    expect(calls.map(([url, init]) => [url, init.method, init.headers, init.body])).toEqual([
      ['http://127.0.0.1:9/v1/references', 'GET', { Authorization: 'Bearer tok' }, undefined],
      ['http://127.0.0.1:9/v1/references/export', 'POST', { Authorization: 'Bearer tok', 'Content-Type': 'application/json' }, '{"format":"bibtex"}'],
      ['http://127.0.0.1:9/v1/references/export', 'POST', { Authorization: 'Bearer tok', 'Content-Type': 'application/json' }, '{"format":"ris","paper_ids":["p1"]}'],
    ]);
  });

  it('percent-encodes ids inside paths but not page numbers', async () => {
    const fetchImpl = replyWith(200, '{}');
    const client = new EngineClient(conn, fetchImpl);
    await client.references.get('10.1000/a#b c');
    await client.manuscripts.update('m/1', { title: 't' });
    await client.files.pageImage('f?1', 3);
    await client.indexing.paper({ paper_id: 'p', file_path: '/x.pdf' });
    const calls = fetchImpl.mock.calls as unknown as [string, RequestInit][];
    expect(calls.map(([url]) => url.slice(conn.baseUrl.length))).toEqual([
      '/v1/references/10.1000%2Fa%23b%20c',
      '/v1/manuscripts/m%2F1',
      '/v1/files/f%3F1/page/3.png',
      '/v1/index/paper',
    ]);
    expect(JSON.parse(calls[3]![1].body as string)).toEqual({ paper_id: 'p', file_path: '/x.pdf', background: true });
  });
});

import { describe, expect, it, vi } from 'vitest';
import { validateEnvelope, type AgentEventEnvelope } from './events';
import { parseRecord } from './sse';
import { createAgentClient, ENGINE_NOT_RUNNING, MCP_UNAVAILABLE, PERMISSION_INDEX_LIMIT } from './agentClient';
import type { TurnStreamPort, TurnStreamReply, TurnStreamRequest } from './turnStream';
import { serveTurnStreams } from './turnStreamServe';

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: unknown;
  signal?: AbortSignal;
}

const json = (value: unknown, status = 200) => new Response(status === 204 ? null : JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

/** A stream whose chunks the test pushes; closing or failing it ends the reply. */
function controlledStream() {
  let ctrl!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctrl = c) });
  const enc = new TextEncoder();
  return {
    body,
    push: (text: string) => ctrl.enqueue(enc.encode(text)),
    close: () => ctrl.close(),
    fail: (e: unknown) => ctrl.error(e),
  };
}

/**
 * A worker for turn streams that runs here, its messages delivered in tasks of their own and
 * copied, as a worker's are.
 */
export function inProcessStreamWorker(doFetch: typeof fetch): TurnStreamPort {
  const listeners: Array<(event: MessageEvent<TurnStreamReply>) => void> = [];
  const serve = serveTurnStreams((reply) => {
    const copy = structuredClone(reply);
    setTimeout(() => listeners.forEach((l) => l({ data: copy } as MessageEvent<TurnStreamReply>)), 0);
  }, doFetch);
  return {
    postMessage: (request: TurnStreamRequest) => void setTimeout(() => serve(request), 0),
    addEventListener: ((type: string, listener: (event: MessageEvent<TurnStreamReply>) => void) => {
      if (type === 'message') listeners.push(listener);
    }) as TurnStreamPort['addEventListener'],
  };
}

const setup = (route: (call: Call) => Response | Promise<Response>, connection?: { baseUrl: string; token: string } | null) => setupClient(route, connection);

function setupClient(
  route: (call: Call) => Response | Promise<Response>,
  connection: { baseUrl: string; token: string } | null = { baseUrl: 'http://e', token: 'tok' },
  { worker = false }: { worker?: boolean } = {},
) {
  const calls: Call[] = [];
  const conn = { current: connection };
  const invoke = vi.fn(async (name: string, _args?: object) => (name === 'engine_connection' ? conn.current : null));
  const fetchImpl = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const call: Call = {
      url: String(url),
      method: init?.method ?? 'GET',
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
      signal: init?.signal ?? undefined,
    };
    calls.push(call);
    return route(call);
  }) as unknown as typeof fetch;
  let t = 0;
  const streamWorker = worker ? () => inProcessStreamWorker(fetchImpl) : undefined;
  const client = createAgentClient({ invoke, fetch: fetchImpl, streamWorker, sleep: async (ms) => void (t += ms), now: () => t });
  const seen: AgentEventEnvelope[] = [];
  client.onEvent((e) => seen.push(e));
  return { client, calls, invoke, seen, conn };
}

/** Events as a listener takes them in: the text of consecutive answer pieces of one turn joined. */
function joinTexts(events: AgentEventEnvelope[]): AgentEventEnvelope[] {
  const out: AgentEventEnvelope[] = [];
  for (const e of events) {
    const last = out.at(-1);
    if (e.event.kind === 'stream-message' && last?.event.kind === 'stream-message' && last.conversationId === e.conversationId && last.turnId === e.turnId) {
      out[out.length - 1] = { ...last, event: { kind: 'stream-message', text: last.event.text + e.event.text } };
    } else out.push(e);
  }
  return out;
}

const record = (event: unknown, turnId = 't1') => `data: ${JSON.stringify({ conversationId: 'c1', turnId, event })}\n\n`;

describe('engine requests', () => {
  it('sends the token, a JSON body only when given, and parses the reply', async () => {
    const { client, calls } = setup((c) => (c.url.endsWith('/probe') ? json([{ id: 'claude', installed: true, authenticated: false }]) : json({ provider: 'codex' })));
    const statuses: unknown[] = [];
    client.onProviderStatus((s) => statuses.push(s));
    await client.config();
    await client.probe();
    await client.probe('claude', { force: true });
    expect(calls.map((c) => [c.method, c.url.replace('http://e', ''), c.body])).toEqual([
      ['GET', '/v1/agent/config', undefined],
      ['POST', '/v1/agent/probe', {}],
      ['POST', '/v1/agent/probe', { provider: 'claude', force: true }],
    ]);
    expect(calls[0].headers).toEqual({ Authorization: 'Bearer tok' });
    expect(calls[1].headers['Content-Type']).toBe('application/json');
    expect(statuses).toHaveLength(2);
  });

  it.each([
    ['detail text', () => json({ detail: 'no such conversation' }, 404), 'no such conversation'],
    ['status without JSON', () => new Response('oops', { status: 502 }), 'engine returned 502'],
    ['a transport failure', () => Promise.reject(new TypeError('fetch failed')), 'cannot reach the engine'],
  ])('turns %s into the error text', async (_name, reply, text) => {
    const { client } = setup(reply as () => Response);
    await expect(client.deleteConversation('x')).rejects.toThrow(text);
  });

  it('gives up with "engine is not running" after the limit, polling every 400 ms', async () => {
    const { client, invoke } = setup(() => json({}), null);
    await expect(client.models()).rejects.toThrow(ENGINE_NOT_RUNNING);
    expect(invoke.mock.calls.length).toBe(1 + 20_000 / 400);
  });

  it('answers the integration members without the engine', async () => {
    const { client, calls } = setup(() => json({}));
    expect(await client.mcpIntegrationStatus('kiroCLI')).toEqual({ integration: 'kiroCLI', configPath: '', active: false, installed: false, configIssue: MCP_UNAVAILABLE });
    await expect(client.installMcpIntegration('kiroCLI')).rejects.toThrow(MCP_UNAVAILABLE);
    expect(await client.permissionGrants({ conversationId: 'c', root: '/' })).toEqual([]);
    expect(calls).toEqual([]);
  });
});

// The page reads a turn's reply itself, or a worker reads it and hands the page its bytes.
describe.each([
  ['read by the page', false],
  ['read in a worker', true],
])('sending a turn, %s', (_way, worker) => {
  const setup = (route: Parameters<typeof setupClient>[0], connection?: Parameters<typeof setupClient>[1]) => setupClient(route, connection, { worker });

  it('opens the conversation once, posts the turn without its id, and dispatches records as they complete', async () => {
    const stream = controlledStream();
    const { client, calls, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({ opened: true }) : new Response(stream.body, { status: 200 })));
    const done = client.send({ conversationId: 'c1', provider: 'codex', prompt: 'hi', turnId: 't1', attachments: ['/a.pdf'] });
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].url).toBe('http://e/v1/agent/sessions/c1/messages');
    expect(calls[1].headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json', Accept: 'text/event-stream' });
    expect(calls[1].body).toEqual({ provider: 'codex', prompt: 'hi', turnId: 't1', attachments: ['/a.pdf'] });
    const text = record({ kind: 'stream-message', text: 'é' });
    stream.push(text.slice(0, 20));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toHaveLength(0);
    stream.push(text.slice(20) + record({ kind: 'stream-message', text: 'x', node: 'bad' }) + record({ kind: 'done' }).trimEnd());
    stream.close();
    await done;
    expect(seen.map((e) => e.event)).toEqual([{ kind: 'stream-message', text: 'é' }, { kind: 'done' }]);
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'again', turnId: 't2' }).catch(() => {});
    expect(calls.filter((c) => c.url.endsWith('/sessions'))).toHaveLength(1);
  });

  it('hands each record over while the stream stays open, not only at its end', async () => {
    const stream = controlledStream();
    const { client, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : new Response(stream.body, { status: 200 })));
    const done = client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    for (let i = 1; i <= 3; i++) {
      stream.push(record({ kind: 'stream-message', text: `w${i}` }));
      await vi.waitFor(() => expect(seen).toHaveLength(i));
    }
    stream.close();
    await done;
  });

  // A stream read late arrives in few chunks, one of them perhaps the whole answer.
  it.each([
    ['a chunk per record', false],
    ['the whole stream in one chunk', true],
  ])('reads a stream that has already arrived in slices, letting the page run between them (%s)', async (_name, oneChunk) => {
    const stream = controlledStream();
    // Events other than answer text: each is handed over as it is.
    const records = 400;
    let text = '';
    for (let i = 0; i < records; i++) text += record({ kind: 'progress', text: `w${i} ` });
    text += record({ kind: 'done' });
    if (oneChunk) stream.push(text);
    else for (const piece of text.split(/(?<=\n\n)/)) stream.push(piece);
    stream.close();
    const { client, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : new Response(stream.body, { status: 200 })));
    // Each event costs a tenth of a millisecond to handle: the whole stream far more than one frame.
    client.onEvent(() => {
      const until = performance.now() + 0.1;
      while (performance.now() < until);
    });
    // A timer set once reading has begun must run before it ends.
    let seenByTimer = -1;
    let armed = false;
    client.onEvent(() => {
      if (armed) return;
      armed = true;
      setTimeout(() => (seenByTimer = seen.length), 0);
    });
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    expect(seen.map((e) => (e.event.kind === 'progress' ? e.event.text : e.event.kind))).toEqual([...Array.from({ length: records }, (_, i) => `w${i} `), 'done']);
    expect(seenByTimer).toBeGreaterThan(0);
    expect(seenByTimer).toBeLessThan(records);
  });

  // WebKitGTK hands channel messages through another process: while a stream pours in they come
  // back hundreds of milliseconds late. Here they never come back at all.
  it('pauses for the page to draw a frame, never on a channel message, and reads on without frames', async () => {
    const sent: unknown[] = [];
    class StuckChannel {
      port1 = { onmessage: null as unknown, close() {} };
      port2 = { postMessage: (m: unknown) => void sent.push(m) };
    }
    const frames: number[] = [];
    vi.stubGlobal('MessageChannel', StuckChannel);
    try {
      for (const drawn of [true, false]) {
        if (drawn) vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(setTimeout(() => cb(performance.now()), 1) as unknown as number));
        else vi.stubGlobal('requestAnimationFrame', (_cb: FrameRequestCallback) => frames.push(0));
        const stream = controlledStream();
        let text = '';
        for (let i = 0; i < 200; i++) text += record({ kind: 'progress', text: `w${i} ` });
        stream.push(text + record({ kind: 'done' }));
        stream.close();
        const { client, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : new Response(stream.body, { status: 200 })));
        client.onEvent(() => {
          const until = performance.now() + 0.2;
          while (performance.now() < until);
        });
        frames.length = 0;
        await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
        expect(seen).toHaveLength(201);
        expect(frames.length).toBeGreaterThan(0);
      }
      expect(sent).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // The engine answers after thinking, sends its last event and is gone at once: the connection's
  // failure drops whatever the page has not read yet, so reading must not pause for the wait.
  it('reads an answer that came after a wait to its end before the connection fails', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0); // no frame comes: a pause lasts its whole fallback
    try {
      const stream = controlledStream();
      const { client, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : new Response(stream.body, { status: 200 })));
      const turn = client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
      const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
      await sleep(30);
      stream.push(record({ kind: 'stream-message', text: 'first ' }));
      await sleep(5);
      stream.push(record({ kind: 'stream-message', text: 'last' }));
      stream.fail(new TypeError('network error'));
      await expect(turn).rejects.toThrow();
      expect(seen.map((e) => (e.event.kind === 'stream-message' ? e.event.text : e.event.kind))).toEqual(['first ', 'last']);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // Answer pieces of the shape of an earlier piece are read from their JSON string alone: every
  // record must still come out exactly as parsing it whole and checking it gives.
  it('reads every record as parsing it whole would, whatever it holds after an answer piece', async () => {
    const spaced = (value: unknown) => `data: ${JSON.stringify(value, null, 1).replace(/\n */g, ' ').replace(/\{ /g, '{').replace(/ \}/g, '}')}`;
    const piece = (text: unknown, extra: Record<string, unknown> = {}) => ({ conversationId: 'c1', turnId: 't1', event: { kind: 'stream-message', text, ...extra } });
    const compact = (value: unknown) => `data: ${JSON.stringify(value)}`;
    const first = spaced(piece('The '));
    const head = first.slice(0, first.lastIndexOf('"The "'));
    const records = [
      first,
      spaced(piece('answer ')),
      `${head}"with \\"quotes\\" and \\\\ and \\u00e9 and \\n"}}`,
      `${head}"\\"}}"}}`,
      `${head}""}}`,
      `${head}"a" , "b"}}`,
      `${head}"open}}`,
      `${head}"tab\there"}}`,
      `${head}"a"}} `,
      `${head}"a"} }`,
      `${head}"a", "node": "n"}}`,
      `${head}"a"}, "extra": 1}`,
      `${head}"a\ndata: b"}}`,
      `${head}1}}`,
      `${head}null}}`,
      `data:  ${head.slice(6)}"two spaces"}}`,
      spaced(piece('another turn')).replace('"t1"', '"t2"'),
      spaced({ conversationId: 'c1', event: { kind: 'stream-message', text: 'no turn' } }),
      spaced({ conversationId: 'c1', event: { kind: 'stream-message', text: 'no turn, again' } }),
      compact(piece('compact ')),
      compact(piece('compact again')),
      compact(piece('compact again')).replace('"c1"', '"c2"'),
      spaced({ conversationId: 'c1', turnId: 't1', event: { text: 'keys in another order', kind: 'stream-message' } }),
      compact(piece('\u2028 and 🎉')),
      `data: {"conversationId":"c1","turnId":"t1","event":{"kind":"done"}}`,
    ];
    const stream = controlledStream();
    const { client, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : new Response(stream.body, { status: 200 })));
    stream.push(records.join('\n\n') + '\n\n');
    stream.close();
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    const expected = records.map((r) => validateEnvelope(parseRecord(r))).filter((e) => e !== null);
    expect(expected.length).toBeGreaterThan(12);
    expect(joinTexts(seen)).toEqual(joinTexts(expected));
    // Another turn's, another conversation's or a piece without a turn is not joined to the text before it.
    expect(joinTexts(expected).length).toBeGreaterThan(5);
  });

  it('reads a long answer in small pieces without parsing each record whole, and hands it over as one text', async () => {
    const stream = controlledStream();
    const { client, seen } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : new Response(stream.body, { status: 200 })));
    let text = '';
    for (let i = 0; i < 500; i++) text += record({ kind: 'stream-message', text: `w${i} ` });
    stream.push(text + record({ kind: 'done' }));
    stream.close();
    const parse = vi.spyOn(JSON, 'parse');
    try {
      await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
      const whole = parse.mock.calls.filter(([value]) => typeof value === 'string' && value.includes('"event"'));
      // The pieces come as one run of text.
      expect(seen.map((e) => e.event)).toEqual([{ kind: 'stream-message', text: Array.from({ length: 500 }, (_, i) => `w${i} `).join('') }, { kind: 'done' }]);
      // The first piece, which shows the shape, and the end.
      expect(whole).toHaveLength(2);
    } finally {
      parse.mockRestore();
    }
  });

  it('opens conversations again on a restarted engine, and once more when the engine says 404', async () => {
    const messagesReplies = [404, 200, 200];
    const { client, calls, conn } = setup((c) => {
      if (c.url.endsWith('/sessions')) return json({ opened: true });
      const status = messagesReplies.shift() ?? 200;
      return status === 404 ? json({ detail: 'conversation not found' }, 404) : new Response('', { status });
    });
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    expect(calls.map((c) => c.url.replace(/http:\/\/[^/]+/, ''))).toEqual(['/v1/agent/sessions', '/v1/agent/sessions/c1/messages', '/v1/agent/sessions', '/v1/agent/sessions/c1/messages']);
    conn.current = { baseUrl: 'http://e2', token: 'new' };
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'b', turnId: 't2' });
    expect(calls.slice(4).map((c) => c.url)).toEqual(['http://e2/v1/agent/sessions', 'http://e2/v1/agent/sessions/c1/messages']);
  });

  it('opens the conversation on the engine the turn goes to, when the engine moves between two asks', async () => {
    const { client, calls, invoke } = setup((c) => (c.url.endsWith('/sessions') ? json({ opened: true }) : new Response('', { status: 200 })));
    const addresses = ['http://e1', 'http://e2'];
    invoke.mockImplementation(async (name: string) => (name === 'engine_connection' ? { baseUrl: addresses.shift() ?? 'http://e2', token: 'tok' } : null));
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    expect(calls.map((c) => c.url)).toEqual(['http://e1/v1/agent/sessions', 'http://e1/v1/agent/sessions/c1/messages']);
  });

  it.each([
    ['an engine error', () => json({ detail: 'busy' }, 409), 'busy'],
    ['no body', () => new Response(null, { status: 200 }), 'engine returned no event stream'],
    ['a transport failure', () => Promise.reject(new TypeError('x')), 'cannot reach the engine'],
  ])('fails the send on %s', async (_name, reply, text) => {
    const { client } = setup((c) => (c.url.endsWith('/sessions') ? json({}) : (reply as () => Response)()));
    await expect(client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' })).rejects.toThrow(text);
  });

  it('cancel posts the interrupt, then lets the open stream go without waiting for the reply', async () => {
    const stream = controlledStream();
    const order: string[] = [];
    const { client, calls } = setup((c) => {
      if (c.url.endsWith('/sessions')) return json({});
      if (c.url.endsWith('/interrupt')) {
        order.push('interrupt posted');
        return new Promise<Response>(() => {});
      }
      c.signal?.addEventListener('abort', () => order.push('stream aborted'));
      return new Response(stream.body, { status: 200 });
    });
    const send = client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    client.cancel('c1');
    await vi.waitFor(() => expect(order).toEqual(['interrupt posted', 'stream aborted']));
    expect(calls[2].url).toBe('http://e/v1/agent/sessions/c1/interrupt');
    stream.fail(new DOMException('aborted', 'AbortError'));
    await expect(send).resolves.toBeUndefined();
  });
});

describe('permission answers', () => {
  const permission = (id: string) => record({ kind: 'permission-request', id, tool: 'write', input: null });

  it('answers only requests that streamed in, keeps unhandled ones, and forgets the oldest past 512', async () => {
    let handled = false;
    const body = Array.from({ length: PERMISSION_INDEX_LIMIT + 1 }, (_, i) => permission(`p${i}`)).join('');
    const { client, calls } = setup((c) => {
      if (c.url.endsWith('/sessions')) return json({});
      if (c.url.includes('/permissions/')) return json({ handled });
      return new Response(body, { status: 200 });
    });
    await client.send({ conversationId: 'c1', provider: 'codex', prompt: 'a', turnId: 't1' });
    expect(await client.respondPermission('never', 'allow')).toBe(false);
    expect(await client.respondPermission('p0', 'allow')).toBe(false);
    expect(calls.filter((c) => c.url.includes('/permissions/'))).toHaveLength(0);
    expect(await client.respondPermission('p1', 'deny')).toBe(false);
    handled = true;
    expect(await client.respondPermission('p1', 'deny')).toBe(true);
    expect(await client.respondPermission('p1', 'deny')).toBe(false);
    const answers = calls.filter((c) => c.url.includes('/permissions/'));
    expect(answers.map((c) => [c.url.replace('http://e', ''), c.body])).toEqual([
      ['/v1/agent/sessions/c1/permissions/p1', { decision: 'deny' }],
      ['/v1/agent/sessions/c1/permissions/p1', { decision: 'deny' }],
    ]);
  });
});

describe('attachments', () => {
  it.each([
    [null, []],
    ['/one.pdf', ['/one.pdf']],
    [['/a', '/b'], ['/a', '/b']],
  ])('the dialog reply %j gives %j', async (reply, expected) => {
    const invoke = vi.fn(async (_name: string, _args?: object) => reply);
    const client = createAgentClient({ invoke, fetch: (() => Promise.reject(new Error('no'))) as unknown as typeof fetch });
    expect(await client.pickAttachments()).toEqual(expected);
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', { title: 'Attach files', multiple: true, directory: false });
  });
});

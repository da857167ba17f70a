import { describe, expect, it } from 'vitest';
import { validateEnvelope } from './events';
import { parseRecord, RecordReader, RecordSplitter } from './sse';

const env = (event: unknown, extra: Record<string, unknown> = {}) => ({ conversationId: 'c1', turnId: 't1', event, ...extra });

describe('record parsing', () => {
  it.each([
    ['one data line', 'data: {"a":1}', { a: 1 }],
    ['no space after the colon', 'data:{"a":1}', { a: 1 }],
    ['several spaces', 'data:    {"a":1}', { a: 1 }],
    ['two data lines joined by a line feed', 'data: {"a":\ndata: [1,\ndata: 2]}', { a: [1, 2] }],
    ['other fields ignored', 'event: x\nid: 4\n: comment\ndata: {"a":1}', { a: 1 }],
    ['a comment only', ': keep-alive', undefined],
    ['no data line', 'event: x', undefined],
    ['not JSON', 'data: {nope', undefined],
    ['a carriage return stays part of the line', 'data: {"a":1}\r', { a: 1 }],
  ])('%s', (_name, record, expected) => {
    expect(parseRecord(record)).toEqual(expected);
  });
});

describe('envelope validation', () => {
  const valid: Array<[string, unknown]> = [
    ['stream-message', env({ kind: 'stream-message', text: 'hi' })],
    ['thinking-start without node or label', env({ kind: 'thinking-start' })],
    ['progress with a known status', env({ kind: 'progress', text: 'x', status: 'waiting', node: 'plan', label: 'P' })],
    ['activity with any data', env({ kind: 'activity', text: 'x', data: [1, { a: null }] })],
    ['tool-use-delta with argsDelta only', env({ kind: 'tool-use-delta', tool: 't', argsDelta: '{"a"' })],
    ['tool-use-delta with args only', env({ kind: 'tool-use-delta', tool: 't', args: null })],
    ['tool-result', env({ kind: 'tool-result', tool: 't', result: { a: 1 }, isError: false, server: 's' })],
    ['permission-request with input null', env({ kind: 'permission-request', id: 'p', tool: 't', input: null })],
    [
      'permission-request with scope and diff',
      env({
        kind: 'permission-request',
        id: 'p',
        tool: 't',
        input: {},
        scope: { kind: 'workspace-file-write', root: '/r', path: 'a.tex' },
        diff: { path: 'a.tex', unified: '', addedLines: 0, removedLines: 3, truncated: true },
      }),
    ],
    ['done with usage', env({ kind: 'done', usage: { n: 1 } })],
    ['error', env({ kind: 'error', message: 'boom' })],
    ['no turnId', { conversationId: 'c', event: { kind: 'done' } }],
    ['extra envelope keys are ignored', env({ kind: 'done' }, { other: 1 })],
  ];
  it.each(valid)('accepts %s', (_name, value) => {
    expect(validateEnvelope(value)).not.toBeNull();
  });

  const invalid: Array<[string, unknown]> = [
    ['a stream-message carrying node', env({ kind: 'stream-message', text: 'a', node: 'n' })],
    ['a progress with an unknown status', env({ kind: 'progress', text: 'x', status: 'running' })],
    ['a null turnId', env({ kind: 'done' }, { turnId: null })],
    ['a numeric conversationId', { conversationId: 1, event: { kind: 'done' } }],
    ['a permission-request without input', env({ kind: 'permission-request', id: 'p', tool: 't' })],
    ['a tool-use-delta with neither args nor argsDelta', env({ kind: 'tool-use-delta', tool: 't' })],
    ['an unknown kind', env({ kind: 'shout', text: 'x' })],
    ['an event that is not an object', env('done')],
    ['a null optional string', env({ kind: 'thinking-start', node: null })],
    ['a null optional boolean', env({ kind: 'tool-result', tool: 't', isError: null })],
    ['a scope of another kind', env({ kind: 'permission-request', id: 'p', tool: 't', input: 1, scope: { kind: 'shell', root: '/', path: 'x' } })],
    ['a scope missing its path', env({ kind: 'permission-request', id: 'p', tool: 't', input: 1, scope: { kind: 'workspace-file-write', root: '/' } })],
    ['a diff with negative counts', env({ kind: 'permission-request', id: 'p', tool: 't', input: 1, diff: { path: 'a', unified: '', addedLines: -1, removedLines: 0, truncated: false } })],
    ['a diff with a fractional count', env({ kind: 'permission-request', id: 'p', tool: 't', input: 1, diff: { path: 'a', unified: '', addedLines: 1.5, removedLines: 0, truncated: false } })],
    ['an error without message', env({ kind: 'error' })],
    ['a list', [env({ kind: 'done' })]],
  ];
  it.each(invalid)('drops %s', (_name, value) => {
    expect(validateEnvelope(value)).toBeNull();
  });
});

describe('record splitting', () => {
  const records = [
    `data: ${JSON.stringify(env({ kind: 'stream-message', text: 'é — 日本 🎉' }))}`,
    ': comment',
    `event: x\ndata: ${JSON.stringify({ conversationId: 'c1', turnId: 't1' }).slice(0, -1)},\ndata: "event": {"kind": "thinking-start"}}`,
    `data: ${JSON.stringify(env({ kind: 'done' }))}`,
  ];
  const bytes = new TextEncoder().encode(records.join('\n\n') + '\n\n');

  /** The records a chunk completes. */
  const push = (splitter: RecordSplitter, chunk: Uint8Array) => {
    splitter.feed(chunk);
    const out: string[] = [];
    while (splitter.next()) out.push(splitter.text.slice(splitter.from, splitter.to));
    return out;
  };
  const run = (chunks: Uint8Array[]) => {
    const splitter = new RecordSplitter();
    const out: string[] = [];
    for (const c of chunks) out.push(...push(splitter, c));
    const rest = splitter.rest();
    if (rest !== null) out.push(rest);
    return out;
  };

  it('gives the same records whatever byte offset the stream is split at', () => {
    const whole = run([bytes]);
    expect(whole).toEqual(records);
    for (let cut = 0; cut <= bytes.length; cut++) {
      expect(run([bytes.slice(0, cut), bytes.slice(cut)])).toEqual(records);
    }
  });

  it('hands out a record once its separator has arrived, and the unterminated last one at the end', () => {
    const splitter = new RecordSplitter();
    const enc = new TextEncoder();
    expect(push(splitter, enc.encode('data: 1\n'))).toEqual([]);
    expect(push(splitter, enc.encode('\ndata: 2'))).toEqual(['data: 1']);
    expect(splitter.rest()).toBe('data: 2');
    expect(splitter.rest()).toBeNull();
  });

  it('treats a carriage return as no line end', () => {
    const splitter = new RecordSplitter();
    expect(push(splitter, new TextEncoder().encode('data: 1\r\n\r\ndata: 2\n\n'))).toEqual(['data: 1\r\n\r\ndata: 2']);
  });
});

describe('reading a stream into items', () => {
  const rec = (event: unknown, turnId: string | undefined = 't1') => `data: ${JSON.stringify({ conversationId: 'c1', ...(turnId === undefined ? {} : { turnId }), event })}\n\n`;
  const piece = (text: string, turnId?: string) => rec({ kind: 'stream-message', text }, turnId);

  it('joins answer pieces read between two takes, cut wherever the chunks fall, and keeps other events in their place', () => {
    const reader = new RecordReader();
    const stream = piece('Ein ') + piece('Wörtchen ') + piece('mehr') + rec({ kind: 'progress', text: 'tool' }) + piece(' danach') + piece('other turn', 't2') + rec({ kind: 'shout' }) + piece('end');
    const bytes = new TextEncoder().encode(stream);
    // Seven-byte chunks cut records and the "ö" in two.
    for (let at = 0; at < bytes.length; at += 7) reader.feed(bytes.slice(at, at + 7));
    expect(reader.take()).toEqual([
      { kind: 'text', conversationId: 'c1', turnId: 't1', text: 'Ein Wörtchen mehr' },
      { kind: 'event', envelope: { conversationId: 'c1', turnId: 't1', event: { kind: 'progress', text: 'tool' } } },
      { kind: 'text', conversationId: 'c1', turnId: 't1', text: ' danach' },
      { kind: 'text', conversationId: 'c1', turnId: 't2', text: 'other turn' },
      // The unknown event is left out.
      { kind: 'text', conversationId: 'c1', turnId: 't1', text: 'end' },
    ]);
    expect(reader.take()).toEqual([]);
  });

  it('starts a new run after each take, and reads an unfinished last record at the end', () => {
    const reader = new RecordReader();
    const enc = new TextEncoder();
    reader.feed(enc.encode(piece('a') + piece('b')));
    expect(reader.take()).toEqual([{ kind: 'text', conversationId: 'c1', turnId: 't1', text: 'ab' }]);
    reader.feed(enc.encode(piece('c') + rec({ kind: 'done' }).trimEnd()));
    expect(reader.take()).toEqual([{ kind: 'text', conversationId: 'c1', turnId: 't1', text: 'c' }]);
    reader.end();
    expect(reader.take()).toEqual([{ kind: 'event', envelope: { conversationId: 'c1', turnId: 't1', event: { kind: 'done' } } }]);
  });
});

import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '../../test/fakeHost';
import { AssistantMessage } from '../panel/Transcript';
import { installFakeAgent } from '../test/fakeAgent';
import { wrapInHistory, wrapInWorkspace } from '../turns/prompts';
import type { ChatMessage } from '../turns/types';
import { aiActivityCounts, appendAiActivity } from './aiActivity';
import { getConversation, resetConversations } from '../turns/conversationStore';
import { sendTurn } from '../turns/controller';
import { listHistory, loadConversationInto } from './history';
import { transcriptToMessages } from './load';
import { autoTitleLocal, listLocal, loadLocal, localEntry, markTitleUnsent, renameLocal, saveLocal } from './localChats';
import { cleanTitle, generateTitle } from './titles';

const msgs = (n: number, first = 'First question'): ChatMessage[] =>
  Array.from({ length: n }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', text: i === 0 ? first : `message ${i}`, activities: [{ id: 'a', kind: 'tool', text: 'x' }] }) as ChatMessage);

describe('local conversations', () => {
  let data: Map<string, string>;
  beforeEach(() => {
    data = installStorage();
    const storage = globalThis.localStorage as unknown as Record<string, unknown>;
    Object.defineProperty(storage, 'length', { get: () => data.size });
    storage.key = (i: number) => [...data.keys()][i] ?? null;
  });
  afterEach(() => vi.unstubAllGlobals());

  it('keeps the last 50 messages without activities, counting them all', () => {
    saveLocal('plan', 'c1', msgs(80));
    const stored = JSON.parse(data.get('kivo.chat.v2.plan.conv.c1') as string) as ChatMessage[];
    expect(stored).toHaveLength(50);
    expect(stored[0].text).toBe('message 30');
    expect(stored.some((m) => 'activities' in m)).toBe(false);
    expect(listLocal('plan')).toEqual([expect.objectContaining({ id: 'c1', title: 'First question', messageCount: 80 })]);
    expect(loadLocal('plan', 'c1').every((m) => m.restored)).toBe(true);
  });

  it('drops the oldest of 31 conversations with its messages, and only in its own scope', () => {
    const scope = 'workspace:/home/u/a';
    const other = 'workspace:/home/u/a.conv.x';
    saveLocal(other, 'keep', msgs(2));
    for (let i = 0; i < 31; i++) saveLocal(scope, `c${i}`, msgs(2));
    expect(listLocal(scope)).toHaveLength(30);
    expect(data.has(`kivo.chat.v2.${scope}.conv.c0`)).toBe(false);
    expect(data.has(`kivo.chat.v2.${scope}.conv.c30`)).toBe(true);
    expect(data.has(`kivo.chat.v2.${other}.conv.keep`)).toBe(true);
    expect(listLocal(other)).toHaveLength(1);
  });

  it('keeps a custom title across saves; an automatic one gives way to the messages', () => {
    saveLocal('plan', 'c1', msgs(2));
    renameLocal('plan', 'c1', '   ');
    expect(listLocal('plan')[0].title).toBe('First question');
    autoTitleLocal('plan', 'c1', 'Auto');
    saveLocal('plan', 'c1', msgs(4));
    expect(listLocal('plan')[0].title).toBe('First question');
    renameLocal('plan', 'c1', ' Mine ');
    saveLocal('plan', 'c1', msgs(6));
    expect(listLocal('plan')[0]).toMatchObject({ title: 'Mine', titleCustom: true });
  });

  it(`stores each answer's text once and rebuilds its text runs when loaded`, () => {
    const answer: ChatMessage = {
      id: 'a',
      role: 'assistant',
      text: 'Before. After.',
      activities: [{ id: 'x', kind: 'activity', text: 'Allowed once' }],
      timeline: [
        { kind: 'text', id: 't1', text: 'Before. ', at: 5 },
        { kind: 'activity', activityId: 'x' },
        { kind: 'text', id: 't2', text: 'After.' },
      ],
    };
    expect(saveLocal('plan', 'c1', [{ id: 'q', role: 'user', text: 'Q' }, answer], { turns: 1 })).toBe(true);
    const stored = data.get('kivo.chat.v2.plan.conv.c1') as string;
    expect(stored.split('Before.').length - 1).toBe(1);
    const [, back] = loadLocal('plan', 'c1');
    expect(back.timeline).toEqual([
      { kind: 'text', id: 't1', text: 'Before. ', at: 5 },
      { kind: 'text', id: 't2', text: 'After.' },
    ]);
    // Runs that do not add up to the text are not trusted.
    data.set('kivo.chat.v2.plan.conv.c1', JSON.stringify([{ id: 'a', role: 'assistant', text: 'abc', timeline: [{ kind: 'text', id: 't', length: 2 }] }]));
    expect(loadLocal('plan', 'c1')[0].timeline).toBeUndefined();
  });

  it('a refused write reports it and leaves the earlier copy and its turn count in place', () => {
    expect(saveLocal('plan', 'c1', msgs(2), { turns: 1 })).toBe(true);
    const setItem = globalThis.localStorage.setItem;
    globalThis.localStorage.setItem = (key: string, value: string) => {
      if (value.length > 2000) throw new DOMException('quota', 'QuotaExceededError');
      setItem(key, value);
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const long = [...msgs(2), { id: 'q2', role: 'user', text: 'next' }, { id: 'a2', role: 'assistant', text: 'x'.repeat(3000) }] as ChatMessage[];
    expect(saveLocal('plan', 'c1', long, { turns: 2 })).toBe(false);
    expect(warn).toHaveBeenCalled();
    expect(loadLocal('plan', 'c1')).toHaveLength(2);
    expect(listLocal('plan')[0]).toMatchObject({ id: 'c1', turns: 1, messageCount: 2 });
    expect(saveLocal('plan', 'c1', [...msgs(2), { id: 'q2', role: 'user', text: 'next' }], { turns: 2, running: true })).toBe(true);
    expect(listLocal('plan')[0]).toMatchObject({ turns: 2, running: true, messageCount: 3 });
    warn.mockRestore();
  });

  it('migrates the old format once into an empty index, and hides empty entries', () => {
    data.set('kivo.chat.v1.venues', JSON.stringify([{ id: 'a', role: 'user', text: '  A  very\nlong '.padEnd(90, 'x') }, { nope: 1 }]));
    const listed = listLocal('venues');
    expect(listed).toHaveLength(1);
    expect(listed[0].title).toMatch(/^A very long x+…$/);
    expect(listed[0].title.length).toBe(58);
    expect(data.has('kivo.chat.v1.venues')).toBe(false);
    data.set('kivo.chat.v2.plan.index', JSON.stringify([{ id: 'e', title: 'Empty', updatedAt: 1, messageCount: 0 }, 'junk']));
    expect(listLocal('plan')).toEqual([]);
  });
});

describe('history list', () => {
  it('takes only this scope\'s engine conversations, else the local list', async () => {
    installStorage();
    const fake = installFakeAgent();
    const list = vi.fn(async () => [
      { id: 'title-1', updatedAt: 1 },
      { id: 'chat-plan-x', title: 'Mine', updatedAt: 3, titleCustom: true },
      { id: 'chat-plans-y', updatedAt: 2 },
      { id: 'chat-plan-z', updatedAt: 2 },
    ]);
    Object.assign(fake.agent, { listConversations: list });
    expect(await listHistory('plan')).toEqual({
      source: 'agent',
      items: [
        { id: 'x', title: 'Mine', updatedAt: 3, messageCount: 1, titleCustom: true },
        { id: 'z', title: 'New chat', updatedAt: 2, messageCount: 1 },
      ],
    });
    list.mockRejectedValueOnce(new Error('down'));
    expect((await listHistory('plan')).source).toBe('local');
    list.mockResolvedValueOnce([{ id: 'title-1', updatedAt: 1 }]);
    expect(await listHistory('plan')).toEqual({ source: 'agent', items: [] });
    vi.unstubAllGlobals();
  });

  it('a title the engine missed is sent when the engine lists the chat again, until it takes it', async () => {
    installStorage();
    const fake = installFakeAgent();
    saveLocal('plan', 'x', msgs(2, 'draft words'));
    saveLocal('plan', 'y', msgs(2, 'other'));
    renameLocal('plan', 'x', 'Given title');
    markTitleUnsent('plan', 'x', true);
    // A later save of the messages keeps the mark.
    saveLocal('plan', 'x', msgs(4, 'draft words'));
    const engineHeld = [
      { id: 'chat-plan-x', title: 'draft words', updatedAt: 3, titleCustom: false },
      { id: 'chat-plan-y', title: 'other', updatedAt: 2 },
    ];
    const setTitle = vi.fn(async (_id: string, _title: string, _custom?: boolean) => {});
    setTitle.mockRejectedValueOnce(new Error('engine away'));
    Object.assign(fake.agent, { listConversations: vi.fn(async () => engineHeld), setConversationTitle: setTitle });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // Still refused: listed as the engine has it, and kept for the next listing.
    expect((await listHistory('plan')).items[0]).toMatchObject({ id: 'x', title: 'draft words' });
    expect(warn).toHaveBeenCalledOnce();
    expect(localEntry('plan', 'x')?.titleUnsent).toBe(true);
    const { items } = await listHistory('plan');
    expect(items.map((i) => [i.id, i.title, i.titleCustom === true])).toEqual([
      ['x', 'Given title', true],
      ['y', 'other', false],
    ]);
    expect(setTitle.mock.calls).toEqual([
      ['chat-plan-x', 'Given title', true],
      ['chat-plan-x', 'Given title', true],
    ]);
    expect(localEntry('plan', 'x')?.titleUnsent).toBeUndefined();
    await listHistory('plan');
    expect(setTitle).toHaveBeenCalledTimes(2);
    warn.mockRestore();
    vi.unstubAllGlobals();
  });
});

describe('loading a conversation: the newer copy wins', () => {
  const engineId = 'chat-plan-c1';
  const q = (text: string): ChatMessage => ({ id: text, role: 'user', text });
  const a = (text: string): ChatMessage => ({ id: `a-${text}`, role: 'assistant', text });
  const recorded = (turns: number, cutLast = false) =>
    Array.from({ length: turns }, (_, i) => [
      { role: 'user' as const, text: `question ${i + 1}` },
      { role: 'assistant' as const, text: `answer ${i + 1}`, events: cutLast && i === turns - 1 ? [{ kind: 'stream-message', text: `answer ${i + 1}` }] : [{ kind: 'done' }] },
    ]).flat();
  const shown = () =>
    getConversation(engineId).messages.map((m) => (m.cut ? `${m.role}: ${m.text} [cut]` : `${m.role}: ${m.text}`));
  let fake: ReturnType<typeof installFakeAgent>;
  beforeEach(() => {
    resetConversations();
    installStorage();
    fake = installFakeAgent();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each([
    ['the engine holds a turn the local copy missed', [q('question 1'), a('answer 1')], { turns: 1 }, recorded(2), ['user: question 1', 'assistant: answer 1', 'user: question 2', 'assistant: answer 2']],
    ['the local copy was saved as a turn ran and the engine has its partial answer', [q('question 1'), a('answer 1'), q('question 2')], { turns: 2, running: true }, recorded(2, true), ['user: question 1', 'assistant: answer 1', 'user: question 2', 'assistant: answer 2 [cut]']],
    ['the local copy is as far as the engine', [q('question 1'), a('local answer')], { turns: 1 }, recorded(1), ['user: question 1', 'assistant: local answer']],
    ['the engine lags behind the local copy', [q('question 1'), a('answer 1'), q('question 2'), a('failed')], { turns: 2 }, recorded(1), ['user: question 1', 'assistant: answer 1', 'user: question 2', 'assistant: failed']],
  ])('%s', async (_name, local, options, transcript, expected) => {
    saveLocal('plan', 'c1', local, options);
    Object.assign(fake.agent, { loadConversation: vi.fn(async () => transcript) });
    loadConversationInto('plan', 'c1');
    await new Promise((r) => setTimeout(r, 0));
    expect(shown()).toEqual(expected);
  });

  it(`a turn cut by a reload shows as cut until the engine has recorded it, then the engine's copy`, async () => {
    vi.useFakeTimers();
    saveLocal('plan', 'c1', [q('question 1')], { turns: 1, running: true });
    const load = vi.fn(async () => (load.mock.calls.length < 3 ? [] : recorded(1, true)));
    Object.assign(fake.agent, { loadConversation: load });
    loadConversationInto('plan', 'c1', { retryMs: 100, tries: 5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual(['user: question 1', 'assistant:  [cut]']);
    await vi.advanceTimersByTimeAsync(250);
    expect(load).toHaveBeenCalledTimes(3);
    expect(shown()).toEqual(['user: question 1', 'assistant: answer 1 [cut]']);
  });

  it('a newer engine copy never replaces a conversation that has moved on', async () => {
    saveLocal('plan', 'c1', [q('question 1'), a('answer 1')], { turns: 1 });
    let reply: (v: unknown) => void = () => {};
    Object.assign(fake.agent, { loadConversation: vi.fn(() => new Promise((r) => (reply = r))) });
    loadConversationInto('plan', 'c1');
    sendTurn(engineId, 'codex', undefined, 'question 2');
    reply(recorded(3));
    await new Promise((r) => setTimeout(r, 0));
    expect(shown()).toEqual(['user: question 1', 'assistant: answer 1', 'user: question 2']);
  });
});

describe('titles', () => {
  it.each([
    ['"Effect sizes in trials."', 'Effect sizes in trials'],
    ['\n  # **Title**!  \nmore', 'Title'],
    ['one two three four five six seven eight nine ten', 'one two three four five six'],
    ['“Quoted”?', 'Quoted'],
    ['Supercalifragilisticexpialidocious antidisestablishmentarianism x', 'Supercalifragilisticexpialidocious antidisest…'],
    ['  ".."  ', undefined],
  ])('%j → %j', (raw, title) => {
    expect(cleanTitle(raw)).toBe(title);
  });

  it('a silent title turn gives up after 25 s with what streamed, and tells the engine', async () => {
    vi.useFakeTimers();
    const fake = installFakeAgent();
    const run = generateTitle('codex', undefined, 'u'.repeat(1500), 'a');
    const request = fake.sends[0].request;
    expect(request.conversationId.startsWith('title-')).toBe(true);
    expect(request.prompt).toContain(`User: ${'u'.repeat(1000)}\n\nAssistant: a`);
    fake.emit(request.conversationId, { kind: 'stream-message', text: '"Short name.' });
    await vi.advanceTimersByTimeAsync(25_000);
    expect(await run.result).toBe('Short name');
    expect(fake.agent.cancel).toHaveBeenCalledWith(request.conversationId);
    const silent = generateTitle('codex', 'm', 'u', 'a');
    await vi.advanceTimersByTimeAsync(25_000);
    expect(await silent.result).toBeUndefined();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
});

describe('restored transcripts', () => {
  it('strips the wrappers from the user words and rebuilds answers from their events', () => {
    const messages = transcriptToMessages([
      { role: 'user', text: wrapInHistory([{ id: 'a', role: 'user', text: 'old', restored: true }], wrapInWorkspace('What is in main.tex?')) },
      {
        role: 'assistant',
        text: '',
        events: [
          { kind: 'activity', text: 'Saved a', status: 'started' },
          { kind: 'tool-use-start', tool: 'read_workspace_file', id: 'r' },
          { kind: 'tool-result', tool: 'read_workspace_file', id: 'r', result: {} },
          { kind: 'stream-message', text: 'It ' },
          { kind: 'stream-message', text: 'says hi', node: 'invalid' } as never,
          { kind: 'final-message', text: 'It says hello.' },
        ],
      },
      { role: 'user', text: "You are answering a researcher's question using ONLY the numbered evidence passages below,\nx\n\nQuestion: Why so?\n\nEvidence:\n[e1] k\nt" },
    ]);
    expect(messages.map((m) => [m.role, m.text, m.restored])).toEqual([
      ['user', 'What is in main.tex?', true],
      ['assistant', 'It says hello.', true],
      ['user', 'Why so?', true],
    ]);
    expect(messages[1].activities?.map((a) => a.status)).toEqual(['completed', 'completed']);
    expect(messages[1].timeline?.[0].at).toBeUndefined();
  });

  it('renders a stored answer whose activities were dropped but whose timeline was kept', () => {
    const message: ChatMessage = {
      id: 'm',
      role: 'assistant',
      text: 'Before after',
      timeline: [
        { kind: 'text', id: 't1', text: 'Before ' },
        { kind: 'activity', activityId: 'gone' },
        { kind: 'text', id: 't2', text: 'after' },
      ],
    };
    const html = renderToStaticMarkup(<AssistantMessage message={message} streaming={false} client={null} />);
    expect(html).toContain('Before');
    expect(html).toContain('after');
    expect(html).not.toContain('agent-activity');
  });
});

describe('AI activity', () => {
  it('counts turns per manuscript and UTC day, skipping invalid entries', () => {
    const data = installStorage({ 'kivo.ai.activity.v1': JSON.stringify([{ id: 'x', manuscriptId: 'm1', date: '2024-01-01', createdAt: 'z', provider: 'gpt', conversationId: 'c' }]) });
    const win = installFakeAgent();
    appendAiActivity(' m1 ', 'codex', 'c', new Date('2024-03-04T23:59:00Z'));
    appendAiActivity('m1', 'claude', 'c', new Date('2024-03-04T10:00:00Z'));
    appendAiActivity('m2', 'codex', 'c', new Date('2024-03-05T00:00:00Z'));
    appendAiActivity('  ', 'codex', 'c');
    expect([...aiActivityCounts(new Set(['m1']))]).toEqual([['m1\u00002024-03-04', 2]]);
    expect(JSON.parse(data.get('kivo.ai.activity.v1') as string)).toHaveLength(3);
    expect(win.events.filter((e) => e.type === 'oskel:ai-activity-changed')).toHaveLength(3);
    vi.unstubAllGlobals();
  });
});

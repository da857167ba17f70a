import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installStorage } from '../../test/fakeHost';
import { installFakeAgent } from '../test/fakeAgent';
import { getConversation, hydrateConversation, resetConversations, subscribeConversation } from './conversationStore';
import { answerPermission, cancelTurn, continueTurn, peekRuntime, renderWithStream, resetTurns, resumeInterruptedTurns, retryTurn, sendTurn, STREAM_CUT_TEXT } from './controller';
import { isTransientFailure } from './transient';
import { TurnBuilder } from './TurnBuilder';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('TurnBuilder', () => {
  it('keeps text runs and activities in arrival order; final-message replaces only the open run', () => {
    const b = new TurnBuilder(false);
    b.extendText('Hello ');
    b.extendText('world');
    b.toolStart('read_workspace_file', 'in_progress', 'x', undefined, {});
    b.extendText('draft');
    b.finalizeText('Final.');
    b.finalizeText('');
    const d = b.draft();
    expect(d.text).toBe('Hello worldFinal.');
    expect(d.timeline.map((i) => i.kind)).toEqual(['text', 'activity', 'text']);
    expect(d.sources).toEqual([{ tool: 'read_workspace_file', label: 'Reading workspace' }]);
  });

  it('merges progress of one node and labels it by node', () => {
    const b = new TurnBuilder(false);
    expect(b.progress('a', 'plan')).toBe('Planning');
    b.progress('b', 'plan');
    expect(b.progress('c', 'other')).toBe('Working');
    expect(b.draft().activities.map((a) => [a.text, a.label])).toEqual([
      ['ab', 'Planning'],
      ['c', 'Working'],
    ]);
  });

  it.each([
    ['a contract tool', 'srv__search_papers', undefined, {}, 'Searching papers'],
    ['an unknown tool with its own label', 'mystery', '  Doing it ', {}, 'Doing it'],
    ['a web search with its query', 'WebSearch', undefined, { query: 'q'.repeat(100) }, `Searching the web: ${'q'.repeat(79)}…`],
    ['a blank label suppressing the web label', 'web_search', ' ', { query: 'x' }, undefined],
    ['an unlabelled unknown tool', 'mystery', undefined, {}, undefined],
  ])('labels %s', (_name, tool, label, args, expected) => {
    const b = new TurnBuilder(false);
    const r = b.toolStart(tool, 'in_progress', 'id', label, args);
    expect(r.label).toBe(expected);
    expect(b.draft().activities).toHaveLength(expected === undefined ? 0 : 1);
  });

  it('completes a result without id on the latest entry of that label; an unlabelled tool changes nothing', () => {
    const b = new TurnBuilder(false);
    b.toolStart('find_evidence', 'in_progress', undefined, undefined, {});
    b.toolStart('find_evidence', 'in_progress', undefined, undefined, {});
    expect(b.toolResult('find_evidence', false, undefined, { text: 'r' })).toBe(true);
    expect(b.draft().activities.map((a) => a.status)).toEqual(['in_progress', 'completed']);
    expect(b.toolResult('mystery', true, undefined, null)).toBe(false);
    expect(b.toolResult('search_venues', true, 'unknown-id', null)).toBe(true);
    expect(b.draft().activities.map((a) => a.status)).toEqual(['in_progress', 'completed', 'failed']);
  });
});

describe('turns', () => {
  let fake: ReturnType<typeof installFakeAgent>;
  beforeEach(() => {
    installStorage();
    fake = installFakeAgent();
  });
  afterEach(() => {
    resetTurns();
    resetConversations();
  });

  const start = (id = 'chat-x-1', text = 'question', opts = {}) => {
    sendTurn(id, 'codex', 'm', text, [], opts);
    return fake.lastTurn();
  };
  const state = (id = 'chat-x-1') => getConversation(id);

  it('applies streamed text once per frame, flushing it before any other event', () => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'Hel' }, turn);
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'lo' }, turn);
    expect(state().messages).toHaveLength(1);
    expect(fake.frame()).toBe(1);
    expect(state().messages[1].text).toBe('Hello');
    fake.emit('chat-x-1', { kind: 'stream-message', text: ' there' }, turn);
    fake.emit('chat-x-1', { kind: 'tool-use-start', tool: 'read_workspace_file', id: 'c1', args: { rel_path: 'main.tex' } }, turn);
    const m = state().messages[1];
    expect(m.text).toBe('Hello there');
    expect(m.timeline?.map((i) => i.kind)).toEqual(['text', 'activity']);
    expect(state().status).toBe('Reading workspace');
    fake.emit('chat-x-1', { kind: 'tool-use-delta', tool: 'read_workspace_file', id: 'c1', args: { rel_path: 'main.tex' } }, turn);
    fake.emit('chat-x-1', { kind: 'tool-result', tool: 'read_workspace_file', id: 'c1', result: { start_line: 1 } }, turn);
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'draft' }, turn);
    fake.emit('chat-x-1', { kind: 'final-message', text: 'Done.' }, turn);
    fake.emit('chat-x-1', { kind: 'done' }, turn);
    const done = state();
    expect(done.streaming).toBe(false);
    expect(done.messages[1].text).toBe('Hello thereDone.');
    expect(done.messages[1].activities?.map((a) => a.status)).toEqual(['completed']);
    expect(typeof done.messages[1].elapsedMs).toBe('number');
  });

  it('lands the final text with the streamed text in the next frame, in one update', () => {
    const turn = start();
    let updates = 0;
    const stop = subscribeConversation('chat-x-1', () => updates++);
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'Hel' }, turn);
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'lo' }, turn);
    fake.emit('chat-x-1', { kind: 'final-message', text: 'Hello.' }, turn);
    expect([updates, state().messages.length]).toEqual([0, 1]);
    expect(fake.frame()).toBe(1);
    expect([updates, state().messages[1].text, state().messages[1].timeline?.length]).toEqual([1, 'Hello.', 1]);
    // A change beside the answer waits for the frame that applies the answer's text, and comes after it.
    const seen: string[] = [];
    fake.emit('chat-x-1', { kind: 'stream-message', text: ' Then' }, turn);
    renderWithStream(() => seen.push(state().messages[1].text));
    expect(seen).toEqual([]);
    fake.frame();
    expect(seen).toEqual(['Hello. Then']);
    // Text after the final one is a run of its own.
    fake.emit('chat-x-1', { kind: 'final-message', text: 'Hello!' }, turn);
    fake.emit('chat-x-1', { kind: 'stream-message', text: ' More' }, turn);
    fake.emit('chat-x-1', { kind: 'done' }, turn);
    stop();
    expect(state().messages[1].timeline?.map((i) => (i.kind === 'text' ? i.text : ''))).toEqual(['Hello.', 'Hello!', ' More']);
    expect(state().streaming).toBe(false);
  });

  it('shows blank thinking only in the status line and labels nodes', () => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'thinking-start' }, turn);
    expect(state().status).toBe('Thinking');
    fake.emit('chat-x-1', { kind: 'thinking', text: '  ', node: 'plan' }, turn);
    expect([state().status, state().messages.length]).toEqual(['Planning', 1]);
    fake.emit('chat-x-1', { kind: 'progress', text: 'compiling' }, turn);
    expect([state().status, state().messages[1].activities?.[0].label]).toEqual(['Working', 'Working']);
  });

  it('never lets events of a stopped turn reach the next one; Stop denies a pending permission', async () => {
    const first = start();
    fake.emit('chat-x-1', { kind: 'permission-request', id: 'p1', tool: 'write', input: {}, blockedPath: 'a.tex' }, first);
    expect(state().pendingPermission?.id).toBe('p1');
    expect(state().status).toBe('Permission needed');
    cancelTurn('chat-x-1');
    expect(fake.agent.respondPermission).toHaveBeenCalledWith('p1', 'deny');
    expect(fake.agent.cancel).toHaveBeenCalledWith('chat-x-1');
    expect([state().streaming, state().cancelled, state().pendingPermission]).toEqual([false, true, null]);
    const second = start('chat-x-1', 'next');
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'late' }, first);
    fake.emit('chat-x-1', { kind: 'done' }, first);
    fake.frame();
    expect(state().streaming).toBe(true);
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'fresh' }, second);
    fake.frame();
    expect(state().messages.map((m) => m.text)).toEqual(['question', '', 'next', 'fresh']);
  });

  it('ignores a send while a turn streams, and a blank one', () => {
    start();
    sendTurn('chat-x-1', 'codex', 'm', 'again');
    sendTurn('chat-y-1', 'codex', 'm', '   ');
    expect(fake.sends).toHaveLength(1);
  });

  it('retry after an error drops the error and the prompt and sends the same turn again', () => {
    const turn = start('chat-x-1', ' question ', { workingDirectory: '/r', agentPrompt: 'wrapped' });
    fake.emit('chat-x-1', { kind: 'error', message: 'model overloaded' }, turn);
    expect([state().failed, state().interrupted]).toEqual([true, true]);
    expect(state().messages[1].text).toBe('⚠️ model overloaded');
    retryTurn('chat-x-1');
    expect(state().messages.map((m) => m.text)).toEqual(['question']);
    expect(fake.sends[1].request).toMatchObject({ prompt: 'wrapped', workingDirectory: '/r', provider: 'codex', model: 'm' });
  });

  it('continue sends "Continue." without the wrapper and without a new user message', () => {
    const turn = start('chat-x-1', 'question', { workingDirectory: '/r', agentPrompt: 'wrapped' });
    cancelTurn('chat-x-1');
    expect(turn).toBeTruthy();
    continueTurn('chat-x-1');
    expect(fake.sends[1].request).toMatchObject({ prompt: 'Continue.', workingDirectory: '/r' });
    expect(state().messages.filter((m) => m.role === 'user')).toHaveLength(1);
  });

  it('wraps the restored history into the first send only', () => {
    hydrateConversation('chat-x-1', [
      { id: 'a', role: 'user', text: 'old   question', restored: true },
      { id: 'b', role: 'assistant', text: 'old answer', restored: true },
    ]);
    const turn = start('chat-x-1', 'new');
    expect(fake.sends[0].request.prompt).toBe(
      '<conversation_history>\nSaved visible chat history from this conversation. Use it only as background for the latest turn.\nUser: old question\nAssistant: old answer\n</conversation_history>\n\nnew',
    );
    fake.emit('chat-x-1', { kind: 'done' }, turn);
    start('chat-x-1', 'newer');
    expect(fake.sends[1].request.prompt).toBe('newer');
  });

  it('ends a turn whose stream closed without done or error as failed and interrupted', async () => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'partial' }, turn);
    fake.sends[0].resolve();
    await settle();
    const s = state();
    expect([s.streaming, s.failed, s.interrupted]).toEqual([false, true, true]);
    expect(s.messages[1].text).toBe(`partial⚠️ ${STREAM_CUT_TEXT}`);
    start('chat-x-1', 'next');
    expect(fake.sends).toHaveLength(2);
  });

  it.each([
    ['fails', (send: (typeof fake.sends)[number]) => send.reject(new TypeError('Load failed'))],
    ['ends', (send: (typeof fake.sends)[number]) => send.resolve()],
  ])('leaves a turn running when its stream %s because the page is going away', async (_how, settleSend) => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'w1 w2' }, turn);
    fake.frame();
    fake.fire('beforeunload');
    settleSend(fake.sends[0]);
    await settle();
    const s = state();
    expect([s.streaming, s.failed]).toEqual([true, false]);
    expect(s.messages.map((m) => m.text)).toEqual(['question', 'w1 w2']);
  });

  it('a failed send shows the failure as an answer; recovery sends the original turn when nothing had arrived', async () => {
    start('chat-x-1', 'question', { agentPrompt: 'wrapped question' });
    fake.sends[0].reject(new Error('fetch failed'));
    await settle();
    expect(state().messages.map((m) => m.text)).toEqual(['question', '⚠️ fetch failed']);
    expect([state().failed, state().interrupted]).toEqual([true, true]);
    resumeInterruptedTurns();
    expect(fake.sends[1].request.prompt).toBe('wrapped question');
    expect(state().messages.map((m) => m.text)).toEqual(['question']);
  });

  it('recovery continues a turn that was cut after events had arrived', async () => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'part' }, turn);
    fake.emit('chat-x-1', { kind: 'error', message: 'stream disconnected' }, turn);
    resumeInterruptedTurns();
    expect(fake.sends[1].request.prompt).toBe('Continue.');
  });

  it('keeps the permission card while the answer has not reached the engine', async () => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'permission-request', id: 'p1', tool: 'apply_workspace_edit', input: {}, title: 'Allow edit?' }, turn);
    const failing = answerPermission('chat-x-1', 'allow');
    await fake.replyPermission(new Error('cannot reach the engine'));
    await failing;
    expect(state().pendingPermission?.id).toBe('p1');
    expect(state().permissionError).toBe('cannot reach the engine');
    expect((state().messages[1].activities ?? []).map((e) => e.text)).toEqual(['Allow edit?']);
    const second = answerPermission('chat-x-1', 'allow');
    await fake.replyPermission();
    await second;
    expect(state().pendingPermission).toBeNull();
    const entries = state().messages[1].activities ?? [];
    expect(entries.map((e) => [e.label, e.text, e.status])).toEqual([
      ['Permission needed', 'Allow edit?', 'waiting'],
      ['Permission', 'Allowed once', 'completed'],
    ]);
    expect(state().status).toBe('Thinking');
    expect(peekRuntime('chat-x-1')?.turnId).toBe(turn);
  });

  it.each([
    ['allow', 'Allowed once', 'completed'],
    ['deny', 'Denied', 'failed'],
  ] as const)(`records "%s" where it was made, though the engine's reply comes after the turn ended`, async (decision, text, status) => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'Reading. ' }, turn);
    fake.emit('chat-x-1', { kind: 'permission-request', id: 'p1', tool: 'apply_workspace_edit', input: {}, title: 'Allow edit?' }, turn);
    const answered = answerPermission('chat-x-1', decision);
    // The engine had the answer and went on before its reply to the answer arrived.
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'Done ' }, turn);
    fake.emit('chat-x-1', { kind: 'stream-message', text: 'here.' }, turn);
    fake.frame();
    fake.emit('chat-x-1', { kind: 'final-message', text: 'Done here.' }, turn);
    fake.emit('chat-x-1', { kind: 'done' }, turn);
    await fake.replyPermission();
    await answered;
    const answer = state().messages[1];
    const byId = new Map((answer.activities ?? []).map((a) => [a.id, a]));
    expect(answer.timeline?.map((i) => (i.kind === 'text' ? i.text : byId.get(i.activityId)?.text))).toEqual(['Reading. ', 'Allow edit?', text, 'Done here.']);
    expect(answer.text).toBe('Reading. Done here.');
    expect(answer.activities?.find((a) => a.text === text)?.status).toBe(status);
    expect([state().streaming, state().pendingPermission]).toEqual([false, null]);
  });

  it('announces a workspace edit once per call, on the delta that completes it', () => {
    const turn = start();
    fake.emit('chat-x-1', { kind: 'tool-use-start', tool: 'apply_workspace_edit', id: 'e1', args: {} }, turn);
    fake.emit('chat-x-1', { kind: 'tool-use-delta', tool: 'apply_workspace_edit', id: 'e2', args: { rel_path: 'a.tex', edits: [{ old_text: 'x', new_text: 'y' }] } }, turn);
    fake.emit('chat-x-1', { kind: 'tool-use-delta', tool: 'apply_workspace_edit', id: 'e2', args: { rel_path: 'a.tex', edits: [{ old_text: 'x', new_text: 'y' }, { old_text: 'p', new_text: 'q' }] } }, turn);
    const editing = fake.events.filter((e) => e.type === 'oskel:workspace-agent-editing');
    expect(editing).toHaveLength(1);
    expect(editing[0].detail).toMatchObject({ phase: 'editing', operation: 'edit', relPath: 'a.tex', oldText: 'x', newText: 'y', agentId: 'chat-x-1', message: 'Oskel is editing a.tex' });
  });
});

describe('transient failures', () => {
  it.each([
    ['net::ERR_CONNECTION_RESET', true],
    ['socket hang up', true],
    ['upstream 503 from provider', true],
    ['error 5030', false],
    ['request timed out', true],
    ['rate-limit reached', true],
    ['connection lost', true],
    ['stream interrupted', true],
    ['the stream was aborted', true],
    ['engine is not running', false],
    ['invalid api key', false],
    ['sockets', false],
  ])('%s → %s', (text, expected) => {
    expect(isTransientFailure(text)).toBe(expected);
  });
});

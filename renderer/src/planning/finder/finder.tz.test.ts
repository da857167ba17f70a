import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { atLocal, inTestZone } from '../test/zone';
import { pickWebAgentProvider, runVenueAgentTurn, toolActivity, type FinderAgent } from './venueAgentTurn';
import { buildVenueFinderPrompt, finderInput, formatCandidateDeadline, isWebAddress, NO_ANSWER, NO_CANDIDATES, parseVenueCandidates, UNREADABLE } from './venueFinderModel';

inTestZone();

describe('venue finder prompt', () => {
  it('matches the golden text', () => {
    const golden = readFileSync(join(__dirname, 'fixtures/venue-finder-prompt.golden.txt'), 'utf8');
    const input = finderInput('Sparse Attention for Long Documents', {
      papers: [
        { paper: { title: 'Attention Is All You Need', citekey: 'vaswani2017' }, top_evidence: [{ text: '  Sparse patterns cut\n the quadratic   cost of attention. ' }, { text: '   ' }] },
        { paper: { title: 'Longformer: The Long-Document Transformer', citekey: null }, top_evidence: [{ text: 'We evaluate on arXiv and PubMed summarisation.' }] },
      ],
    });
    expect(buildVenueFinderPrompt(input)).toBe(golden);
  });

  it('says so when there are no papers and no evidence, and keeps the first twelve excerpts', () => {
    const prompt = buildVenueFinderPrompt(finderInput('T', null));
    expect(prompt).toContain('Linked reference papers (signal the topic/field):\n(no linked papers)\n');
    expect(prompt).toContain('Evidence excerpts from the manuscript context:\n(no indexed evidence)\n');
    const thirteen = finderInput('T', { papers: [{ paper: { title: 'P' }, top_evidence: Array.from({ length: 13 }, (_, i) => ({ text: `e${i}` })) }] });
    expect(thirteen.evidence).toEqual(Array.from({ length: 12 }, (_, i) => `e${i}`));
  });
});

describe('reading the answer', () => {
  const candidate = (over: Record<string, unknown>) => JSON.stringify({ candidates: [{ venueName: 'ICML', ...over }] });

  it.each([
    ['a fenced json block', '```json\n' + candidate({}) + '\n```', 'ICML'],
    ['a bare fenced block with prose around', 'Here you go:\n```\n' + candidate({}) + '\n```\nGood luck.', 'ICML'],
    ['a bare object', `  ${candidate({})}  `, 'ICML'],
  ])('%s parses', (_name, answer, name) => expect(parseVenueCandidates(answer)[0]!.venueName).toBe(name));

  it.each([
    ['prose around an unfenced object', `Sure! ${candidate({})}`, UNREADABLE],
    ['no candidates array', '{"venues": []}', NO_CANDIDATES],
    ['only nameless candidates', '{"candidates": [{"venueName": "  "}, 3, null]}', NO_CANDIDATES],
  ])('%s fails', (_name, answer, message) => expect(() => parseVenueCandidates(answer)).toThrow(message));

  it.each([
    ['a dated deadline with a web source', { deadline: ' 2026-01-30 ', deadlineSourceUrl: 'https://icml.cc/Conferences/2026/CallForPapers' }, '2026-01-30', 'https://icml.cc/Conferences/2026/CallForPapers'],
    ['a bare-host source', { deadline: '2026-01-30', deadlineSourceUrl: 'http://intranet/cfp' }, undefined, undefined],
    ['a source without a deadline', { deadlineSourceUrl: 'https://icml.cc/cfp' }, undefined, undefined],
    ['a deadline that is not a date', { deadline: 'late January', deadlineSourceUrl: 'https://icml.cc/cfp' }, undefined, undefined],
    ['a deadline naming no real day', { deadline: '2026-02-30', deadlineSourceUrl: 'https://icml.cc/cfp' }, undefined, undefined],
  ])('%s', (_name, over, deadline, source) => {
    const [c] = parseVenueCandidates(candidate(over));
    expect([c!.deadline, c!.deadlineSourceUrl]).toEqual([deadline, source]);
  });

  it('normalises every field', () => {
    const [c] = parseVenueCandidates(candidate({ venueName: ' Neural Computation ', acronym: '  ', kind: 'journal', venueId: ' nc ', reasoning: 7, homepage: 'ftp://x.org', confidence: '0.9' }));
    expect(c).toEqual({ venueName: 'Neural Computation', kind: 'unknown', venueId: 'nc', reasoning: '', confidence: 0 });
  });

  it.each([
    ['https://icml.cc/Conferences/2026', true],
    ['http://www.example.org/a?b=c', true],
    ['https://a.b.example.co.uk/', true],
    ['https://localhost/cfp', false],
    ['https://192.168.1.20/cfp', false],
    ['https://example.c0m/', false],
    ['ftp://example.org/', false],
    ['javascript:alert(1)', false],
    ['example.org/cfp', false],
    ['https://exa mple.org/', false],
    ['https://example..org/', false],
  ])('%s is a web address: %s', (text, ok) => expect(isWebAddress(text)).toBe(ok));

  it('shows the deadline as its calendar day in the locale', () => {
    atLocal(2025, 6, 1, 23, 30);
    expect(formatCandidateDeadline('2026-01-05', 'en-US')).toBe('Jan 5, 2026');
  });
});

describe('the agent turn', () => {
  const agentWith = (events: Array<{ conversationId: string; turnId?: string; event: Record<string, unknown> }>, fail?: string) => {
    const listeners = new Set<(e: never) => void>();
    const agent: FinderAgent = {
      providers: async () => [],
      onEvent: (cb) => (listeners.add(cb as never), () => listeners.delete(cb as never)),
      send: vi.fn(async (request) => {
        for (const e of events) for (const l of listeners) l({ ...e, turnId: e.turnId === 'TURN' ? request.turnId : e.turnId } as never);
        if (fail) throw new Error(fail);
      }),
    };
    return { agent, listeners };
  };
  const run = (agent: FinderAgent, onActivity = vi.fn()) =>
    runVenueAgentTurn({ agent, conversationId: 'venue-agent:m1', provider: 'claude', prompt: 'P', onActivity, contractLabel: (t) => (t === 'search_venues' ? 'Searching venues' : undefined) });

  it('takes the final answer of its own turn and reports activity', async () => {
    const onActivity = vi.fn();
    const { agent, listeners } = agentWith([
      { conversationId: 'venue-agent:m1', turnId: 'TURN', event: { kind: 'stream-message', text: 'partial' } },
      { conversationId: 'venue-agent:m1', turnId: 'other', event: { kind: 'final-message', text: 'not mine' } },
      { conversationId: 'venue-agent:m2', event: { kind: 'error', message: 'not mine' } },
      { conversationId: 'venue-agent:m1', event: { kind: 'progress', text: 'Thinking', label: 'Planning' } },
      { conversationId: 'venue-agent:m1', turnId: 'TURN', event: { kind: 'tool-use-start', tool: 'mcp__oskel__search_venues' } },
      { conversationId: 'venue-agent:m1', turnId: 'TURN', event: { kind: 'tool-use-start', tool: 'WebFetch' } },
      { conversationId: 'venue-agent:m1', turnId: 'TURN', event: { kind: 'tool-use-start', tool: 'think' } },
      { conversationId: 'venue-agent:m1', turnId: 'TURN', event: { kind: 'final-message', text: '  {"a":1} ' } },
    ]);
    expect(await run(agent, onActivity)).toBe('{"a":1}');
    expect(onActivity.mock.calls.map((c) => c[0])).toEqual(['Planning', 'Reading the web', 'Reading the web', 'Working']);
    expect(listeners.size).toBe(0);
    expect(vi.mocked(agent.send).mock.calls[0]![0]).toMatchObject({ conversationId: 'venue-agent:m1', provider: 'claude', prompt: 'P', webTools: true });
  });

  it('falls back to the streamed text, and fails on an error event, a failed send or no answer', async () => {
    expect(await run(agentWith([{ conversationId: 'venue-agent:m1', event: { kind: 'stream-message', text: ' x ' } }]).agent)).toBe('x');
    await expect(run(agentWith([{ conversationId: 'venue-agent:m1', turnId: 'TURN', event: { kind: 'error', message: 'rate limited' } }]).agent)).rejects.toThrow('rate limited');
    const failing = agentWith([], 'engine down');
    await expect(run(failing.agent)).rejects.toThrow('engine down');
    expect(failing.listeners.size).toBe(0);
    await expect(run(agentWith([]).agent)).rejects.toThrow(NO_ANSWER);
  });

  it('picks the first installed, signed-in provider with web tools', async () => {
    const order = ['codex', 'claude'];
    const web = () => true;
    const with_ = (list: unknown) => ({ providers: async () => list as never });
    expect(await pickWebAgentProvider(with_([{ id: 'claude', installed: true, authenticated: true }, { id: 'codex', installed: true, authenticated: true }]), order, web)).toBe('codex');
    expect(await pickWebAgentProvider(with_([{ id: 'codex', installed: true, authenticated: false }, { id: 'claude', installed: true, authenticated: true }]), order, web)).toBe('claude');
    expect(await pickWebAgentProvider(with_([{ id: 'codex', installed: true, authenticated: true }]), order, (id) => id !== 'codex')).toBeNull();
    expect(await pickWebAgentProvider({ providers: () => Promise.reject(new Error('x')) }, order, web)).toBeNull();
    expect(toolActivity('fetch_url', () => undefined)).toBe('Reading the web');
  });
});

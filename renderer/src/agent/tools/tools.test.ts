import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeAgent } from '../test/fakeAgent';
import { contractToolLabel, ENGINE_TOOL_CONTRACT, INTEGRATION_CONTRACT, validateContracts, webToolLabel, WORKSPACE_TOOL_CONTRACT } from './contracts';
import { agentEditRanges, presenceLabel, sameRoot, selectionCut } from './editRanges';
import { announceActivityData, announceToolCall, announceToolResult, newWorkspaceAgentBook, type WorkspaceAgentEdit } from './workspaceEvents';

describe('contracts', () => {
  const ws = [...WORKSPACE_TOOL_CONTRACT];
  const eng = [...ENGINE_TOOL_CONTRACT];
  const mcp = [...INTEGRATION_CONTRACT];
  it.each([
    ['an empty workspace name', [...ws, { tool: ' ', capability: 'read' as const, label: 'x' }], eng, mcp, 'workspace resource tool contract has an empty name'],
    ['an unknown capability', [...ws, { tool: 'x', capability: 'exec' as never, label: 'x' }], eng, mcp, 'workspace resource tool x has an unknown capability'],
    ['an empty workspace label', [...ws, { tool: 'x', capability: 'read' as const, label: ' ' }], eng, mcp, 'workspace resource tool x has an empty activity label'],
    ['a duplicate workspace tool', [...ws, ws[0]], eng, mcp, `workspace resource tool contract has a duplicate tool: ${ws[0].tool}`],
    ['an empty engine name', ws, [...eng, { tool: '', label: 'x' }], mcp, 'engine MCP tool contract has an empty name'],
    ['an empty engine label', ws, [...eng, { tool: 'y', label: '' }], mcp, 'engine MCP tool y has an empty activity label'],
    ['a duplicate engine tool', ws, [...eng, eng[1]], mcp, `engine MCP tool contract has a duplicate tool: ${eng[1].tool}`],
    ['an unknown integration', ws, eng, [...mcp, { integration: 'vim', displayName: 'Vim' }], 'agent MCP integration contract has an unknown integration: vim'],
    ['an empty display name', ws, eng, [{ ...mcp[0], displayName: ' ' }, ...mcp.slice(1)], 'agent MCP integration codexCLI has an empty display name'],
    ['a duplicate integration', ws, eng, [...mcp, mcp[2]], 'agent MCP integration contract has a duplicate integration: claudeDesktop'],
    ['a missing integration', ws, eng, mcp.slice(0, 6), 'agent MCP integration contract is missing: kiroCLI'],
  ])('refuses %s', (_name, w, e, m, message) => {
    expect(() => validateContracts(w, e, m)).toThrow(message);
  });

  it('accepts the shipped tables and labels prefixed and web tools', () => {
    expect(() => validateContracts()).not.toThrow();
    expect(contractToolLabel('oskel__read_workspace_file')).toBe('Reading workspace');
    expect(contractToolLabel('x__')).toBeUndefined();
    expect(webToolLabel('web_fetch', { url: ' https://a ' })).toBe('Reading a web page: https://a');
    expect(webToolLabel('WebSearch', { query: 'q'.repeat(100) })).toBe(`Searching the web: ${'q'.repeat(79)}…`);
  });
});

describe('workspace-agent events', () => {
  let fake: ReturnType<typeof installFakeAgent>;
  beforeEach(() => {
    fake = installFakeAgent();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());
  const of = (type: string) => fake.events.filter((e) => e.type === `oskel:workspace-agent-${type}`).map((e) => e.detail as Record<string, unknown>);

  it('reads of several files announce each file at once and stagger the foci 220 ms apart', () => {
    const book = newWorkspaceAgentBook();
    const files = [1, 2, 3].map((n) => ({ rel_path: `s/f${n}.tex`, offset: n * 10, limit: 5 }));
    announceToolCall(book, { tool: 'workspace_read_many', id: 'r1', args: { root: '/w', files } }, 'chat-a', 1000);
    expect(of('file-activity').map((d) => [d.kind, d.phase, d.operation, d.relPath, d.message])).toEqual([
      ['reading', 'active', 'read', 's/f1.tex', 'Oskel is reading f1.tex'],
      ['reading', 'active', 'read', 's/f2.tex', 'Oskel is reading f2.tex'],
      ['reading', 'active', 'read', 's/f3.tex', 'Oskel is reading f3.tex'],
    ]);
    expect(of('focus').map((d) => d.message)).toEqual(['Oskel is reading f1.tex:10-14']);
    vi.advanceTimersByTime(219);
    expect(of('focus')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(of('focus')).toHaveLength(2);
    vi.advanceTimersByTime(220);
    expect(of('focus').map((d) => [d.fromLine, d.toLine])).toEqual([
      [10, 14],
      [20, 24],
      [30, 34],
    ]);
    announceToolCall(book, { tool: 'workspace_read_many', id: 'r1', args: { root: '/w', files } }, 'chat-a');
    expect(of('file-activity')).toHaveLength(3);
    announceToolResult(book, { tool: 'workspace_read_many', id: 'r1', result: { content: [{ type: 'text', text: JSON.stringify({ files: [{ rel_path: 's/f1.tex', start_line: 1 }, { rel_path: 's/f2.tex', error: 'gone' }] }) }] } }, 'chat-a');
    expect(of('file-activity').slice(3).map((d) => [d.phase, d.message])).toEqual([
      ['success', 'Read f1.tex'],
      ['success', 'Read f2.tex'],
      ['success', 'Read f3.tex'],
    ]);
    expect(of('focus').slice(3).map((d) => d.message)).toEqual(['Oskel is reading f1.tex:1']);
  });

  it.each([
    [{ start_line: 10, end_line: 10 }, 'Oskel is reading main.tex:10'],
    [{ structuredContent: { rel_path: 'main.tex', start_line: 10, end_line: 20 } }, 'Oskel is reading main.tex:10-20'],
    [JSON.stringify({ result: { rel_path: 'main.tex', start_line: 3 } }), 'Oskel is reading main.tex:3'],
  ])('a successful read of %j focuses its lines', (result, message) => {
    const book = newWorkspaceAgentBook();
    announceToolCall(book, { tool: 'read_workspace_file', id: 'r', args: { rel_path: 'main.tex' } }, 'c');
    announceToolResult(book, { tool: 'read_workspace_file', id: 'r', result }, 'c');
    expect(of('focus').map((d) => d.message)).toEqual([message]);
  });

  it('a failed write announces its failure; a successful one leaves that to the engine report', () => {
    for (const isError of [true, false]) {
      const book = newWorkspaceAgentBook();
      announceToolCall(book, { tool: 'write_workspace_file', id: `w${isError}`, args: { rel_path: 'a/b.tex', content: 'x' } }, 'c');
      announceToolResult(book, { tool: 'write_workspace_file', id: `w${isError}`, result: {}, isError }, 'c');
    }
    expect(of('file-activity').map((d) => [d.phase, d.message])).toEqual([
      ['active', 'Oskel is editing b.tex'],
      ['failed', 'Edit failed for b.tex'],
      ['active', 'Oskel is editing b.tex'],
    ]);
    announceActivityData({ kind: 'workspace-write', stage: 'result', relPath: 'fig.png', result: 'imported', root: '/w', at: 5 }, 'c');
    expect(of('editing').at(-1)).toMatchObject({ phase: 'success', operation: 'import', message: 'Imported fig.png', at: 5, root: '/w' });
    expect(of('file-activity').at(-1)).toMatchObject({ kind: 'writing', phase: 'success', operation: 'import' });
    announceActivityData({ kind: 'workspace-write', stage: 'result', relPath: 'a.tex', operation: 'edit', result: 'denied' }, 'c');
    expect(of('editing').at(-1)).toMatchObject({ phase: 'failed', operation: 'edit', message: 'Edit failed for a.tex' });
  });
});

describe('edit ranges', () => {
  const text = 'alpha\nbeta gamma\nbeta gamma\ndelta\n';
  const edit = (e: Partial<WorkspaceAgentEdit>) => agentEditRanges(text, e as WorkspaceAgentEdit);

  it('places an edit at the asked occurrence and falls back to the line comparison past the last', () => {
    expect(edit({ edits: [{ oldText: 'beta gamma', newText: 'beta GAMMA', occurrence: 2 }] })).toEqual([
      { from: 22, to: 27, fromLine: 3, toLine: 3, previewText: 'GAMMA' },
    ]);
    expect(edit({ edits: [{ oldText: 'beta gamma', newText: 'beta GAMMA', occurrence: 3 }] })).toEqual([
      { from: 6, to: 17, fromLine: 2, toLine: 2, previewText: 'beta GAMMA' },
    ]);
    expect(edit({ edits: [{ oldText: 'omega', newText: 'OMEGA' }] })).toEqual([]);
  });

  it('merges ranges that touch', () => {
    expect(edit({ edits: [{ oldText: 'alpha', newText: 'ALPHA' }, { oldText: '\nbeta', newText: ' BETA' }] })).toEqual([
      { from: 0, to: 10, fromLine: 1, toLine: 2, previewText: 'ALPHA' },
    ]);
  });

  it('covers the changed lines of a whole-file write; identical content gives none', () => {
    expect(edit({ content: 'alpha\nnew line\nbeta gamma\ndelta\n' })).toEqual([{ from: 6, to: 17, fromLine: 2, toLine: 2, previewText: 'new line' }]);
    expect(edit({ content: text })).toEqual([]);
  });

  it('roots, labels and cuts', () => {
    expect([sameRoot('/a/', '/a'), sameRoot('/', '//'), sameRoot(undefined, '/b'), sameRoot('/a', '/b')]).toEqual([true, true, true, false]);
    expect(presenceLabel({ kind: 'reading', phase: 'success', operation: 'read', relPath: 'a', message: '', at: 0 })).toBe('Review · read');
    expect(presenceLabel({ phase: 'editing', operation: 'create', relPath: 'a', message: '', at: 0, agentLabel: 'Scout' })).toBe('Scout · creating');
    expect(presenceLabel({ operation: 'edit', fromLine: 1, toLine: 1, relPath: 'a', message: '', at: 0 })).toBe('Writing · editing');
    expect(selectionCut('x'.repeat(1500))).toBe(`${'x'.repeat(1200)}... [truncated 300 chars]`);
  });
});

import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { AgentModel } from '../client/types';
import { answerParts, formatDuration, groupDuration, valueText, visibleEntries } from './activity';
import { ageText } from './HistoryList';
import { modelGroups } from './ModelPicker';
import { PermissionCard } from './Transcript';
import { cleanViewContext, readViewContext } from './viewContext';

describe('view context', () => {
  it('drops unknown and empty fields, cuts long texts and keeps only known surfaces', () => {
    const cleaned = cleanViewContext({
      surface: 'workspace',
      junk: 1,
      workspace: { root: ' /r ', dirtyPaths: [' a ', '', 3, ...Array.from({ length: 30 }, (_, i) => `f${i}`)], preview: { kind: 'markdown' } },
      editor: { relPath: 'a.tex', dirty: 'yes', cursor: { line: 3, column: Number.NaN }, selection: { fromLine: 1, toLine: 2, chars: 1500, text: 'x'.repeat(1500) } },
      pdf: { filePath: '/p.pdf' },
      review: { memo: '\r\n  note\r\nline  ' },
    });
    expect(cleaned).toEqual({
      surface: 'workspace',
      workspace: { root: '/r', dirtyPaths: ['a', ...Array.from({ length: 19 }, (_, i) => `f${i}`)] },
      editor: { relPath: 'a.tex', cursor: { line: 3 }, selection: { fromLine: 1, toLine: 2, chars: 1500, text: `${'x'.repeat(1200)}... [truncated 300 chars]` } },
      review: { memo: 'note\nline' },
    });
    expect(cleanViewContext({ surface: 'venues', appTab: { kind: 'section' } })).toBeNull();
    expect(readViewContext(() => {
      throw new Error('no');
    })).toBeNull();
    expect(cleanViewContext({ surface: 'plan', appTab: { title: 'y'.repeat(2500) } })?.appTab).toEqual({ title: `${'y'.repeat(2000)}... [truncated 500 chars]` });
  });
});

describe('transcript helpers', () => {
  it.each([
    ['  text  ', 'text'],
    [42, '42'],
    [[{ snippet: 'a' }, 'b', null], 'a\n\nb'],
    [{ other: 1, nested: { summary: ' s ' } }, 's'],
    [{ content: '', title: 'T' }, 'T'],
    [null, undefined],
  ])('the text of %j is %j', (value, text) => {
    expect(valueText(value)).toBe(text);
  });

  it('durations, ages and visible entries', () => {
    expect([formatDuration(400), formatDuration(59_600), formatDuration(125_000)]).toEqual(['0s', '1m 0s', '2m 5s']);
    const now = Date.UTC(2024, 5, 10, 12);
    expect([ageText(now - 30_000, now), ageText(now - 5 * 60_000, now), ageText(now - 3 * 3_600_000, now), ageText(now - 26 * 3_600_000, now), ageText(now - 3 * 86_400_000, now)]).toEqual([
      'just now',
      '5m ago',
      '3h ago',
      'yesterday',
      '3d ago',
    ]);
    const entries = Array.from({ length: 60 }, (_, i) => ({ id: `${i}`, kind: 'activity' as const, text: i === 59 ? '   ' : `e${i}`, startedAt: 1000 + i, endedAt: 2000 + i }));
    expect(visibleEntries(entries).map((e) => e.text)).toEqual(Array.from({ length: 50 }, (_, i) => `e${i + 9}`));
    expect(groupDuration(entries, undefined, 5000, 9000)).toBe(4000);
    expect(groupDuration(entries, undefined, undefined, undefined)).toBe(2059 - 1000);
  });

  it('splits a timeline into text runs and groups of consecutive activities', () => {
    const parts = answerParts({
      id: 'm',
      role: 'assistant',
      text: 'ab',
      activities: [
        { id: 'x', kind: 'tool', text: 'X' },
        { id: 'y', kind: 'tool', text: 'Y' },
      ],
      timeline: [
        { kind: 'activity', activityId: 'x', at: 1 },
        { kind: 'activity', activityId: 'y', at: 2 },
        { kind: 'text', id: 't', text: 'ab', at: 5 },
      ],
    });
    expect(parts.map((p) => (p.kind === 'text' ? `text:${p.item.text}:${p.last}` : `group:${p.entries.length}:${p.nextAt}`))).toEqual(['group:2:5', 'text:ab:true']);
  });

  it('orders model groups by display order with the default first', () => {
    const m = (provider: 'codex' | 'claude', id: string, isDefault = false): AgentModel => ({ provider, id, label: id, isDefault });
    expect(modelGroups([m('codex', 'c1'), m('codex', 'c2', true), m('claude', 'o1')]).map((g) => [g.provider, g.models.map((x) => x.id)])).toEqual([
      ['claude', ['o1']],
      ['codex', ['c2', 'c1']],
    ]);
  });
});

describe('permission card', () => {
  const request = { id: 'p', tool: 'apply_workspace_edit', input: {}, scope: { kind: 'workspace-file-write' as const, root: '/r', path: 'a.tex' } };
  it('keeps Allow off until a truncated preview is acknowledged and always-allow off throughout', () => {
    const html = renderToStaticMarkup(
      <PermissionCard request={{ ...request, diff: { path: 'a.tex', unified: '-a\n+b\n', addedLines: 1, removedLines: 1, truncated: true } }} busy={false} error={null} onAnswer={() => {}} />,
    );
    expect(html).toContain('Allow apply_workspace_edit?');
    expect(html).toContain('preview truncated');
    expect(html).toMatch(/<button[^>]*disabled=""[^>]*>Allow<\/button>/);
    // Still a tab stop, so its tooltip (the reason) is read from the keyboard.
    expect(html).toMatch(/<button(?![^>]*disabled="")[^>]*aria-disabled="true"[^>]*>Always allow this file<\/button>/);
    const plain = renderToStaticMarkup(<PermissionCard request={{ ...request, scope: undefined, title: 'Run it?' }} busy={false} error="cannot reach the engine" onAnswer={() => {}} />);
    expect(plain).toContain('>Always allow<');
    expect(plain).toContain('cannot reach the engine');
    expect(plain).not.toMatch(/disabled=""[^>]*>Allow</);
  });
});

import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { agentBadgeText } from '../sidebar/agentActivity';
import { agentColor, CURSOR_COLORS, cursorOpacity, focusDecorations, followStep, labelInk, markDecorations, MAX_FOCUS_LINES } from './agentPresence';

const state = EditorState.create({ doc: Array.from({ length: 200 }, (_, i) => `line ${i + 1}`).join('\n') });

function spans(set: ReturnType<typeof markDecorations>) {
  const out: Array<[number, number, string]> = [];
  set.between(0, state.doc.length, (from, to, deco) => {
    out.push([from, to, (deco.spec.class as string | undefined) ?? (deco.spec.widget ? `label:${(deco.spec.widget as { text: string }).text}` : '')]);
  });
  return out;
}

describe('agent marks', () => {
  it('marks every hunk clamped to the text, labelled until the write succeeded', () => {
    const editing = markDecorations(state, { relPath: 'a', phase: 'editing', message: '', hunks: [{ from: 0, to: 4 }, { from: 10, to: 99_999 }], from: 0, to: 0 });
    expect(spans(editing)).toEqual([
      [0, 4, 'cm-agent-edit cm-agent-edit-editing'],
      [10, state.doc.length, 'cm-agent-edit cm-agent-edit-editing'],
      [state.doc.length, state.doc.length, 'label:Editing'],
    ]);
    expect(spans(markDecorations(state, { relPath: 'a', phase: 'failed', message: '', hunks: [], from: 5, to: 7 })).map((s) => s[2])).toEqual([
      'cm-agent-edit cm-agent-edit-failed',
      'label:Failed',
    ]);
    expect(spans(markDecorations(state, { relPath: 'a', phase: 'success', message: '', hunks: [{ from: 1, to: 2 }], from: 1, to: 2 })).map((s) => s[2])).toEqual([
      'cm-agent-edit cm-agent-edit-success',
    ]);
  });

  it('tints at most 80 read lines, clamped to the text', () => {
    const lines = (fromLine: number, toLine: number) => {
      const out: number[] = [];
      focusDecorations(state, { relPath: 'a', message: '', fromLine, toLine, at: 0 }).between(0, state.doc.length, (from) => void out.push(state.doc.lineAt(from).number));
      return out;
    };
    expect(lines(10, 209)).toHaveLength(MAX_FOCUS_LINES);
    expect(lines(10, 209)[0]).toBe(10);
    expect(lines(195, 300)).toEqual([195, 196, 197, 198, 199, 200]);
  });
});

describe('agent cursors', () => {
  it('gives colours in order of first appearance, cycling, and picks a readable ink', () => {
    const ids = Array.from({ length: 10 }, (_, i) => `agent-${Math.random()}-${i}`);
    const colors = ids.map(agentColor);
    expect(colors.slice(0, 8)).toEqual(CURSOR_COLORS);
    expect(colors[8]).toBe(colors[0]);
    expect(agentColor(ids[3])).toBe(colors[3]);
    expect([labelInk('#ffd76e'), labelInk('#6496ff'), labelInk('#b96ef0')]).toEqual(['#17202a', '#ffffff', '#ffffff']);
  });

  it('fades in over 180 ms, holds while active and fades out over 1.3 s after 5 s idle', () => {
    expect(cursorOpacity(0, 0, 0)).toBe(0);
    expect(cursorOpacity(180, 0, 0)).toBe(1);
    expect(cursorOpacity(4000, 0, 0)).toBe(1);
    expect(cursorOpacity(5000 + 650, 0, 0)).toBeCloseTo(1 - (1 - 0.5 ** 3), 5);
    expect(cursorOpacity(5000 + 1300, 0, 0)).toBe(0);
    expect(followStep(0, 100, 1)).toBeCloseTo(100 * Math.exp(-9 * 0.05));
  });

  it('badges read as the file activity asks', () => {
    const a = (kind: 'reading' | 'writing', phase: 'active' | 'success' | 'failed', operation: 'read' | 'check' | 'edit' | 'create') =>
      agentBadgeText({ kind, phase, operation, relPath: 'a', message: '', at: 0 });
    expect([a('reading', 'active', 'read'), a('writing', 'active', 'edit'), a('reading', 'success', 'check'), a('writing', 'success', 'create'), a('writing', 'failed', 'edit')]).toEqual([
      'Reading',
      'Writing',
      'Read',
      'Saved',
      'Failed',
    ]);
  });
});

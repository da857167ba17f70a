import { describe, expect, it, vi } from 'vitest';
import { isEditableTarget, isTextEntryTarget, matchShortcut, pickShortcut, type ShortcutSpec } from './shortcuts';

const key = (key: string, mods: Partial<Record<'meta' | 'ctrl' | 'shift' | 'alt', boolean>> = {}, code = '') => ({
  key, code, metaKey: !!mods.meta, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt,
});

// A minimal element: `closest` walks a chain of tag names (innermost first).
function el(chain: string[], extra: { type?: string; contentEditable?: boolean } = {}) {
  return {
    tagName: chain[0]!.toUpperCase(),
    isContentEditable: !!extra.contentEditable,
    closest: (selector: string) => (chain.includes(selector) ? { getAttribute: (n: string) => (n === 'type' ? extra.type ?? null : null) } : null),
  };
}

describe('matchShortcut', () => {
  it.each([
    ['Command+1', key('1', { meta: true }), 'mod+1', true],
    ['Control+1', key('1', { ctrl: true }), 'mod+1', true],
    ['Command+Shift+1', key('!', { meta: true, shift: true }, 'Digit1'), 'mod+1', false],
    ['plain 1', key('1'), 'mod+1', false],
    ['Option changes the character', key('∫', { meta: true, alt: true }, 'KeyB'), 'mod+alt+b', true],
    ['Command+B is not the right panel', key('b', { meta: true }, 'KeyB'), 'mod+alt+b', false],
    ['upper-case key', key('K', { ctrl: true }), 'mod+k', true],
    ['comma', key(',', { ctrl: true }, 'Comma'), 'mod+,', true],
    ['mixed-case combo', key('k', { ctrl: true }), 'Mod+K', true],
  ])('%s', (_name, event, combo, expected) => expect(matchShortcut(event, combo)).toBe(expected));
});

describe('targets', () => {
  it.each([
    ['a text area', el(['textarea']), true, true],
    ['a search field', el(['input'], { type: 'search' }), true, true],
    ['an input without type', el(['input']), true, true],
    ['a checkbox', el(['input'], { type: 'CHECKBOX' }), false, true],
    ['the code editor', el(['div'], { contentEditable: true }), false, true],
    ['a button', el(['button']), false, false],
  ])('%s', (_name, target, textEntry, editable) => {
    expect(isTextEntryTarget(target)).toBe(textEntry);
    expect(isEditableTarget(target)).toBe(editable);
  });
});

describe('pickShortcut', () => {
  const nav = vi.fn();
  const specs: ShortcutSpec[] = [
    { combo: 'mod+k', scope: 'Global', label: 'palette', run: vi.fn() },
    { combo: 'mod+1', scope: 'Navigate', label: 'plan', ignoreWhenTextInput: true, run: nav },
    { combo: 'mod+1', scope: 'Navigate', label: 'later duplicate', run: vi.fn() },
    { combo: '?', scope: 'Global', label: 'help', run: vi.fn() },
  ];
  it.each([
    ['Command+1 in a search field is left to the field (no later spec tried)', key('1', { meta: true }), el(['input'], { type: 'search' }), null],
    ['Command+1 in the code editor navigates', key('1', { meta: true }), el(['div'], { contentEditable: true }), 'plan'],
    ['Command+K in a text area still opens the palette', key('k', { meta: true }), el(['textarea']), 'palette'],
    ['a key without mod is left to an editable target', key('?'), el(['div'], { contentEditable: true }), null],
    ['a key without mod acts elsewhere', key('?'), el(['button']), 'help'],
    ['a key matching nothing', key('x', { ctrl: true }), el(['button']), null],
    ['a key the focused element already took', { ...key('k', { ctrl: true }), defaultPrevented: true }, el(['div'], { contentEditable: true }), null],
  ])('%s', (_name, event, target, label) => {
    expect(pickShortcut(specs, { ...event, target })?.label ?? null).toBe(label);
  });
});

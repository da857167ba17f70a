import { useEffect, useRef } from 'react';
import { oskel } from '../bridge';
import { TOGGLE_LEFT_PANEL_EVENT, TOGGLE_RIGHT_PANEL_EVENT } from '../kit';

export { formatShortcut } from '../kit';

export interface ShortcutSpec {
  combo: string;
  scope: 'Global' | 'Navigate' | 'Panels';
  label: string;
  ignoreWhenTextInput?: boolean;
  run: () => void;
}

type KeyLike = Pick<KeyboardEvent, 'key' | 'code' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>;

function parseCombo(combo: string) {
  const parts = combo.toLowerCase().split('+');
  // "mod+shift++" style combos do not occur; a trailing empty part would be the "+" key itself.
  const key = parts[parts.length - 1] ?? '';
  const mods = new Set(parts.slice(0, -1));
  return { key, mod: mods.has('mod'), shift: mods.has('shift'), alt: mods.has('alt') };
}

/** Modifiers must match exactly; the key matches by character or by physical key ("mod+alt+b" under Option). */
export function matchShortcut(event: KeyLike, combo: string): boolean {
  const want = parseCombo(combo);
  const mod = event.metaKey || event.ctrlKey;
  if (mod !== want.mod || event.shiftKey !== want.shift || event.altKey !== want.alt) return false;
  return (event.key ?? '').toLowerCase() === want.key || (event.code ?? '').toLowerCase() === `key${want.key}`;
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

interface ElementLike {
  closest?: (selector: string) => ElementLike | null;
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
  getAttribute?: (name: string) => string | null;
}

export function isTextEntryTarget(target: unknown): boolean {
  const el = target as ElementLike | null;
  if (!el || typeof el.closest !== 'function') return false;
  if (el.closest('textarea')) return true;
  const input = el.closest('input');
  if (!input) return false;
  const type = (input.getAttribute?.('type') ?? input.type ?? 'text').toLowerCase();
  return !NON_TEXT_INPUTS.has(type);
}

export function isEditableTarget(target: unknown): boolean {
  const el = target as ElementLike | null;
  if (!el) return false;
  const tag = (el.tagName ?? '').toLowerCase();
  return tag === 'input' || tag === 'textarea' || el.isContentEditable === true;
}

/** The spec a key press runs: the first match, unless it must leave the key to a field (then none)
 * or the focused element already took the key (the code editor's Ctrl+/ comments the line and
 * opens no help over it). */
export function pickShortcut(specs: ShortcutSpec[], event: KeyLike & { target: unknown; defaultPrevented?: boolean }): ShortcutSpec | null {
  if (event.defaultPrevented) return null;
  const spec = specs.find((s) => matchShortcut(event, s.combo));
  if (!spec) return null;
  if (spec.ignoreWhenTextInput && isTextEntryTarget(event.target)) return null;
  if (!parseCombo(spec.combo).mod && isEditableTarget(event.target)) return null;
  return spec;
}

/** One window keydown listener for the list while mounted; the latest list is used for each key. */
export function useShortcuts(specs: ShortcutSpec[]): void {
  const latest = useRef(specs);
  latest.current = specs;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const spec = pickShortcut(latest.current, event);
      if (!spec) return;
      event.preventDefault();
      spec.run();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** Runs the current map's action for each native menu command; ids without an entry are ignored. */
export function useMenuCommands(actions: Record<string, (() => void) | undefined>): void {
  const latest = useRef(actions);
  latest.current = actions;
  const host = oskel();
  useEffect(() => {
    const subscribe = host?.onMenuCommand;
    if (!subscribe) return;
    return subscribe((id) => {
      if (Object.prototype.hasOwnProperty.call(latest.current, id)) latest.current[id]?.();
    });
  }, [host]);
}

/** The View menu binds Ctrl+=, Ctrl+- and Ctrl+0, so those presses reach the page only as these
 * commands: each is handed on as its key, which the PDF pages under the pointer or holding the
 * focus zoom with (and nothing else in the page takes). */
const ZOOM_COMMAND_KEYS = { 'zoom-in': '=', 'zoom-out': '-', 'zoom-reset': '0' } as const;

export function zoomCommandActions(): Record<keyof typeof ZOOM_COMMAND_KEYS, () => void> {
  const press = (key: string) => () =>
    window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
  return {
    'zoom-in': press(ZOOM_COMMAND_KEYS['zoom-in']),
    'zoom-out': press(ZOOM_COMMAND_KEYS['zoom-out']),
    'zoom-reset': press(ZOOM_COMMAND_KEYS['zoom-reset']),
  };
}

export const OPEN_IMPORT = 'kivo:open-import';
export const SELECT_PAPER = 'kivo:select-paper';

export const dispatchWindowEvent = (name: string, detail?: unknown) =>
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));

export interface ShellActions {
  togglePalette: () => void;
  openSettings: () => void;
  toggleHelp: () => void;
  nav: (target: 'plan' | 'references' | 'venues' | 'reviews' | 'workspace') => void;
}

/** The shell's global shortcuts, in matching order. */
export function globalShortcuts(a: ShellActions): ShortcutSpec[] {
  return [
    { combo: 'mod+k', scope: 'Global', label: 'Open the command palette', run: a.togglePalette },
    { combo: 'mod+,', scope: 'Global', label: 'Open Settings', run: a.openSettings },
    { combo: 'mod+/', scope: 'Global', label: 'Show keyboard shortcuts', run: a.toggleHelp },
    { combo: 'mod+1', scope: 'Navigate', label: 'Go to Plan', ignoreWhenTextInput: true, run: () => a.nav('plan') },
    { combo: 'mod+2', scope: 'Navigate', label: 'Go to Library', ignoreWhenTextInput: true, run: () => a.nav('references') },
    { combo: 'mod+3', scope: 'Navigate', label: 'Go to Venues', ignoreWhenTextInput: true, run: () => a.nav('venues') },
    { combo: 'mod+4', scope: 'Navigate', label: 'Go to Reviews', ignoreWhenTextInput: true, run: () => a.nav('reviews') },
    { combo: 'mod+5', scope: 'Navigate', label: 'Go to Workspace', ignoreWhenTextInput: true, run: () => a.nav('workspace') },
    { combo: 'mod+b', scope: 'Panels', label: 'Toggle the left panel', run: () => dispatchWindowEvent(TOGGLE_LEFT_PANEL_EVENT) },
    { combo: 'mod+alt+b', scope: 'Panels', label: 'Toggle the right panel', run: () => dispatchWindowEvent(TOGGLE_RIGHT_PANEL_EVENT) },
  ];
}

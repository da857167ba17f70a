import { useSyncExternalStore } from 'react';
import { readStoredJson, writeStored } from '../../bridge/storage';

export const PALETTE = {
  slate: 'var(--color-status-drafting)',
  blue: 'var(--color-info)',
  amber: 'var(--color-warning)',
  green: 'var(--color-success)',
  violet: 'var(--color-status-published)',
  red: 'var(--color-error)',
  teal: 'var(--color-cat-teal)',
  pink: 'var(--color-cat-pink)',
} as const;

export type CategoryColor = keyof typeof PALETTE;
const PALETTE_NAMES = Object.keys(PALETTE) as CategoryColor[];
export const UNKNOWN_STATUS_COLOR = 'var(--text-tertiary)';

export interface StatusCategory {
  id: string;
  label: string;
  color: CategoryColor;
  order: number;
  active: boolean;
}

type Seed = [id: string, label: string, color: CategoryColor, active: boolean];
const seed = (rows: Seed[]): StatusCategory[] => rows.map(([id, label, color, active], order) => ({ id, label, color, order, active }));

export const MANUSCRIPT_STATUS_DEFAULTS = seed([
  ['drafting', 'Drafting', 'slate', true],
  ['submitted', 'Submitted', 'blue', true],
  ['under-review', 'Under review', 'amber', true],
  ['accepted', 'Accepted', 'green', false],
  ['published', 'Published', 'violet', false],
]);

export const REVIEW_STATUS_DEFAULTS = seed([
  ['todo', 'Todo', 'slate', true],
  ['doing', 'Doing', 'blue', true],
  ['done', 'Done', 'green', false],
]);

const isPaletteName = (value: unknown): value is CategoryColor => typeof value === 'string' && (PALETTE_NAMES as string[]).includes(value);
const copy = (list: StatusCategory[]) => list.map((c) => ({ ...c }));

/** A stored list as read: malformed elements and repeated ids are dropped; nothing left gives the defaults. */
export function parseCategories(stored: unknown, defaults: StatusCategory[]): StatusCategory[] {
  if (!Array.isArray(stored)) return copy(defaults);
  const kept: StatusCategory[] = [];
  const seen = new Set<string>();
  for (const item of stored) {
    if (typeof item !== 'object' || item === null) continue;
    const { id, label, color, order, active } = item as Record<string, unknown>;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    if (typeof label !== 'string' || label.trim() === '') continue;
    seen.add(id);
    kept.push({
      id,
      label,
      color: isPaletteName(color) ? color : 'slate',
      order: typeof order === 'number' ? order : kept.length,
      active: typeof active === 'boolean' ? active : true,
    });
  }
  if (kept.length === 0) return copy(defaults);
  return kept.sort((a, b) => a.order - b.order);
}

export function categorySlug(label: string): string {
  const slug = label
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug === '' ? 'status' : slug;
}

export function uniqueCategoryId(label: string, list: StatusCategory[]): string {
  const base = categorySlug(label);
  const taken = new Set(list.map((c) => c.id));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

const COLOR_WORDS: [CategoryColor, string[]][] = [
  ['green', ['done', 'complete', 'accept', 'finish', 'ready', 'approved', 'merged', 'resolved']],
  ['violet', ['publish', 'release', 'archive', 'shipped']],
  ['red', ['reject', 'block', 'cancel', 'fail', 'overdue', 'urgent', 'hold', 'stuck']],
  ['amber', ['review', 'progress', 'doing', 'wip', 'pending', 'revis', 'under', 'waiting']],
  ['blue', ['submit', 'sent', 'todo', 'backlog', 'queue', 'inbox', 'new', 'open']],
  ['slate', ['draft', 'idea', 'plan', 'someday', 'note']],
];

export function categoryColorFor(label: string): CategoryColor {
  const text = label.trim().toLowerCase();
  for (const [color, words] of COLOR_WORDS) if (words.some((word) => text.includes(word))) return color;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return PALETTE_NAMES[h % 8]!;
}

export function statusLabel(id: string, categories: StatusCategory[]): string {
  const found = categories.find((c) => c.id === id);
  if (found) return found.label;
  const text = id.replace(/[-_]+/g, ' ').trim();
  return text === '' ? 'Unknown' : text.charAt(0).toUpperCase() + text.slice(1);
}

export function statusColor(id: string, categories: StatusCategory[]): string {
  const found = categories.find((c) => c.id === id);
  return found ? PALETTE[found.color] : UNKNOWN_STATUS_COLOR;
}

export interface StatusCategoryStore {
  getCategories(): StatusCategory[];
  subscribe(listener: () => void): () => void;
  getDefaultId(): string;
  add(input: { label: string; color?: CategoryColor; active?: boolean }): StatusCategory | null;
  update(id: string, patch: { label?: string; color?: CategoryColor; active?: boolean }): void;
  remove(id: string): void;
  move(id: string, delta: number): void;
  moveTo(id: string, index: number): void;
}

/** A user-editable category list kept under `key`; read once, written after every change. */
export function createStatusCategoryStore(key: string, defaults: StatusCategory[]): StatusCategoryStore {
  let list = parseCategories(readStoredJson(key), defaults);
  const listeners = new Set<() => void>();
  const commit = (next: StatusCategory[]) => {
    list = next.map((c, order) => ({ ...c, order }));
    writeStored(key, JSON.stringify(list));
    for (const fn of [...listeners]) fn();
  };
  const moveTo = (id: string, index: number) => {
    const from = list.findIndex((c) => c.id === id);
    if (from < 0) return;
    const to = Math.max(0, Math.min(index, list.length - 1));
    if (to === from) return;
    const next = [...list];
    const [item] = next.splice(from, 1);
    next.splice(to, 0, item!);
    commit(next);
  };
  return {
    getCategories: () => list,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    getDefaultId: () => list[0]?.id ?? defaults[0]!.id,
    add({ label, color, active }) {
      const trimmed = label.trim();
      if (trimmed === '') return null;
      const category: StatusCategory = {
        id: uniqueCategoryId(trimmed, list),
        label: trimmed,
        color: color ?? categoryColorFor(trimmed),
        order: list.length,
        active: active ?? true,
      };
      commit([...list, category]);
      return list[list.length - 1]!;
    },
    update(id, patch) {
      const index = list.findIndex((c) => c.id === id);
      if (index < 0) return;
      const old = list[index]!;
      const newLabel = patch.label !== undefined && patch.label.trim() !== '' ? patch.label.trim() : old.label;
      const color = patch.color ?? (newLabel !== old.label ? categoryColorFor(newLabel) : old.color);
      const next = [...list];
      next[index] = { ...old, ...(patch.active !== undefined ? { active: patch.active } : {}), label: newLabel, color };
      commit(next);
    },
    remove(id) {
      if (list.length <= 1 || !list.some((c) => c.id === id)) return;
      commit(list.filter((c) => c.id !== id));
    },
    move(id, delta) {
      const from = list.findIndex((c) => c.id === id);
      const to = from + delta;
      if (from < 0 || to < 0 || to >= list.length) return;
      moveTo(id, to);
    },
    moveTo,
  };
}

export const manuscriptStatusStore = createStatusCategoryStore('oskel.statusCategories', MANUSCRIPT_STATUS_DEFAULTS);
export const reviewStatusStore = createStatusCategoryStore('oskel.reviewStatusCategories', REVIEW_STATUS_DEFAULTS);

export function useStatusCategories(store: StatusCategoryStore = manuscriptStatusStore) {
  const categories = useSyncExternalStore(store.subscribe, store.getCategories, store.getCategories);
  return { categories, add: store.add, update: store.update, remove: store.remove, move: store.move, moveTo: store.moveTo };
}

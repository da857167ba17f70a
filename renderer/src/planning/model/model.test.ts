import { afterEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '../../test/fakeHost';
import { applyManuscriptChange, mapManuscript, venueLinkPatch, type ManuscriptRecord } from './manuscripts';
import {
  categoryColorFor,
  categorySlug,
  createStatusCategoryStore,
  MANUSCRIPT_STATUS_DEFAULTS,
  parseCategories,
  statusColor,
  statusLabel,
  uniqueCategoryId,
} from './statusCategories';

afterEach(() => vi.unstubAllGlobals());

describe('status categories', () => {
  it.each([
    ['not an array', { a: 1 }, MANUSCRIPT_STATUS_DEFAULTS.map((c) => c.id)],
    ['every element without a label', [{ id: 'a' }, { id: 'b', label: '  ' }], MANUSCRIPT_STATUS_DEFAULTS.map((c) => c.id)],
    ['a repeated id keeps the first', [{ id: 'x', label: 'One' }, { id: 'x', label: 'Two' }, { id: 'y', label: 'Y' }], ['x', 'y']],
    ['sorted by stored order', [{ id: 'a', label: 'A', order: 5 }, { id: 'b', label: 'B', order: 1 }], ['b', 'a']],
  ])('reading a stored list: %s', (_name, stored, ids) => {
    expect(parseCategories(stored, MANUSCRIPT_STATUS_DEFAULTS).map((c) => c.id)).toEqual(ids);
  });

  it('repairs colours and flags of kept elements', () => {
    expect(parseCategories([{ id: 'a', label: ' A ', color: 'mauve', active: 'yes' }], MANUSCRIPT_STATUS_DEFAULTS)).toEqual([
      { id: 'a', label: ' A ', color: 'slate', order: 0, active: true },
    ]);
  });

  it.each([
    ['Under Review', 'under-review'],
    ['!!!', 'status'],
    ['  Ready to submit ', 'ready-to-submit'],
  ])('slug of %j is %s', (label, slug) => expect(categorySlug(label)).toBe(slug));

  it('makes ids unique with -2, -3, …', () => {
    expect(uniqueCategoryId('Under Review', MANUSCRIPT_STATUS_DEFAULTS)).toBe('under-review-2');
    expect(uniqueCategoryId('x', [...MANUSCRIPT_STATUS_DEFAULTS, { id: 'x', label: 'x', color: 'red', order: 5, active: true }, { id: 'x-2', label: 'x', color: 'red', order: 6, active: true }])).toBe('x-3');
  });

  it.each([
    ['Resubmitted', 'blue'],
    ['Under revision', 'amber'],
    ['Ready to submit', 'green'],
    ['Archived', 'violet'],
    ['On hold', 'red'],
    ['Rough idea', 'slate'],
  ])('%s is coloured %s', (label, color) => expect(categoryColorFor(label)).toBe(color));

  it('hashes labels without a word to a stable palette colour', () => {
    expect(categoryColorFor('Zzz')).toBe(categoryColorFor(' zzz '));
    expect(['slate', 'blue', 'amber', 'green', 'violet', 'red', 'teal', 'pink']).toContain(categoryColorFor('Qwxy'));
  });

  it.each([
    ['in_progress', 'In progress', 'var(--text-tertiary)'],
    ['--', 'Unknown', 'var(--text-tertiary)'],
    ['submitted', 'Submitted', 'var(--color-info)'],
  ])('status %s reads %s', (id, label, color) => {
    expect(statusLabel(id, MANUSCRIPT_STATUS_DEFAULTS)).toBe(label);
    expect(statusColor(id, MANUSCRIPT_STATUS_DEFAULTS)).toBe(color);
  });

  it('store operations renumber, persist and notify', () => {
    const data = installStorage();
    const store = createStatusCategoryStore('k', MANUSCRIPT_STATUS_DEFAULTS);
    const seen = vi.fn();
    store.subscribe(seen);
    expect(store.add({ label: '   ' })).toBeNull();
    expect(store.add({ label: 'Under Review' })).toMatchObject({ id: 'under-review-2', color: 'amber', order: 5, active: true });
    store.update('under-review-2', { label: 'Shipped' });
    expect(store.getCategories()[5]).toMatchObject({ id: 'under-review-2', label: 'Shipped', color: 'violet' });
    store.update('drafting', { label: '  ', active: false });
    expect(store.getCategories()[0]).toMatchObject({ label: 'Drafting', color: 'slate', active: false });
    store.moveTo('published', -4);
    store.move('drafting', -1);
    store.move('drafting', 99);
    expect(store.getCategories().map((c) => [c.id, c.order])).toEqual([
      ['drafting', 0], ['published', 1], ['submitted', 2], ['under-review', 3], ['accepted', 4], ['under-review-2', 5],
    ]);
    expect(store.getDefaultId()).toBe('drafting');
    expect(JSON.parse(data.get('k')!)[1].id).toBe('published');
    expect(seen).toHaveBeenCalledTimes(5);
  });

  it('never removes the last category', () => {
    installStorage({ k: '[{"id":"only","label":"Only"},{"id":"two","label":"Two"}]' });
    const store = createStatusCategoryStore('k', MANUSCRIPT_STATUS_DEFAULTS);
    store.remove('two');
    store.remove('only');
    expect(store.getCategories().map((c) => c.id)).toEqual(['only']);
  });
});

describe('manuscripts', () => {
  const record = (id: string, over: Partial<ManuscriptRecord> = {}): ManuscriptRecord => ({ manuscript_id: id, title: id, ...over });

  it('maps engine records', () => {
    expect(mapManuscript(record('m', { root: null, status: '  ', venue_id: null, venue_name: 'JMLR', deadline: '2025-01-02', deadline_source: 'other' }), 'drafting')).toEqual({
      id: 'm', title: 'm', status: 'drafting', venue: { name: 'JMLR' }, deadline: '2025-01-02',
    });
    expect(mapManuscript(record('n', { root: '/r', status: 'in_progress', venue_id: 'v1', venue_name: '', deadline_source: 'venue', deadline_source_url: 'https://x' }), 'drafting')).toEqual({
      id: 'n', title: 'n', root: '/r', status: 'in_progress', deadlineSource: 'venue', deadlineSourceUrl: 'https://x',
    });
  });

  it('applies changes idempotently: upserts replace in place or go in front, removes drop', () => {
    const list = [record('a'), record('b')];
    const upsert = { kind: 'upsert', manuscript: record('b', { title: 'B2' }) } as const;
    const once = applyManuscriptChange(list, upsert);
    expect(applyManuscriptChange(once, upsert)).toEqual(once);
    expect(once.map((m) => m.title)).toEqual(['a', 'B2']);
    expect(applyManuscriptChange(once, { kind: 'upsert', manuscript: record('c') }).map((m) => m.manuscript_id)).toEqual(['c', 'a', 'b']);
    expect(applyManuscriptChange(once, { kind: 'remove', id: 'a' }).map((m) => m.manuscript_id)).toEqual(['b']);
  });

  it.each([
    ['with a deadline', { id: 'v', name: 'N', deadline: '2025-05-01', deadlineSourceUrl: 'https://cfp' }, { venue_id: 'v', venue_name: 'N', deadline: '2025-05-01', deadline_source: 'venue', deadline_source_url: 'https://cfp' }],
    ['a blank deadline leaves the deadline alone', { name: 'N', deadline: '  ' }, { venue_id: null, venue_name: 'N' }],
    ['no source address sends null', { name: 'N', deadline: '2025-05-01' }, { venue_id: null, venue_name: 'N', deadline: '2025-05-01', deadline_source: 'venue', deadline_source_url: null }],
  ])('linking a venue %s', (_name, link, patch) => expect(venueLinkPatch(link)).toEqual(patch));
});

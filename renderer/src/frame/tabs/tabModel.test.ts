import { describe, expect, it } from 'vitest';
import type { ReaderTarget } from '../../library/model';
import { pushRecent, restoreTabs, sessionOf } from './session';
import { activateTab, closeTab, closeWorkspace, EMPTY_TABS, nav, openReference, openWorkspace, pinReference, type TabState } from './tabModel';

const reader = (filePath: string, lang?: string): ReaderTarget => ({ filePath, title: filePath.toUpperCase(), ...(lang ? { translate: { lang } } : {}) });
const ids = (s: TabState) => s.tabs.map((t) => t.id);
const run = (...steps: ((s: TabState) => TabState)[]) => steps.reduce((s, step) => step(s), EMPTY_TABS);

describe('tab operations', () => {
  it('nav to a section creates the section tab in front and retitles it later', () => {
    const s = run((s) => openWorkspace(s, { root: '/a', title: 'A' }), (s) => nav(s, 'plan'), (s) => nav(s, 'references'));
    expect(ids(s)).toEqual(['section', 'workspace:/a']);
    expect(s.tabs[0]).toMatchObject({ title: 'Home · Library', section: 'references' });
    expect(s.activeId).toBe('section');
    expect(s.sectionsSeen).toEqual(['plan', 'references']);
    expect(s.mounted).toEqual(['workspace:/a', 'section']);
  });

  it.each([
    ['no workspace tab creates "workspace:"', [], 'workspace:', ['section', 'workspace:']],
    ['several workspace tabs activate the last', ['/a', '/b'], 'workspace:/b', ['section', 'workspace:/a', 'workspace:/b']],
  ])('nav to workspace: %s', (_name, roots, active, order) => {
    let s = EMPTY_TABS;
    for (const root of roots) s = openWorkspace(s, { root, title: root });
    s = nav(s, 'plan');
    s = nav(s, 'workspace');
    expect(s.activeId).toBe(active);
    expect(ids(s)).toEqual(order);
    if (roots.length === 0) expect(s.tabs[1]).toMatchObject({ title: 'Workspace', root: null });
  });

  it('nav to workspace while a workspace tab is active changes nothing', () => {
    const s = run((s) => openWorkspace(s, { root: '/a', title: 'A' }), (s) => openWorkspace(s, { root: '/b', title: 'B' }), (s) => activateTab(s, 'workspace:/a'));
    expect(nav(s, 'workspace')).toBe(s);
  });

  it('opening a known workspace retitles it and keeps an opened project only when one is given', () => {
    const project = { root: '/a', name: 'A', tree: [] };
    let s = openWorkspace(EMPTY_TABS, { root: '/a', title: 'A', openedProject: project });
    s = openWorkspace(s, { root: '/a', title: 'A2' });
    expect(s.tabs).toEqual([{ id: 'workspace:/a', kind: 'workspace', title: 'A2', closeable: true, root: '/a', openedProject: project }]);
    expect(openWorkspace(s, { root: null, title: 'x' }).activeId).toBe('workspace:');
  });

  it('plain reader opens reuse the one preview tab in place', () => {
    const s = run((s) => openReference(s, reader('/1.pdf')), (s) => openWorkspace(s, { root: '/a', title: 'A' }), (s) => openReference(s, reader('/2.pdf')));
    expect(ids(s)).toEqual(['reference:/2.pdf', 'workspace:/a']);
    expect(s.mounted).toEqual(['workspace:/a', 'reference:/2.pdf']);
  });

  it('a pinned chip survives the next plain open', () => {
    const s = run((s) => openReference(s, reader('/1.pdf')), (s) => pinReference(s, 'reference:/1.pdf'), (s) => openReference(s, reader('/2.pdf')));
    expect(s.tabs.map((t) => [t.id, t.kind === 'reference' && t.preview])).toEqual([['reference:/1.pdf', false], ['reference:/2.pdf', true]]);
    expect(pinReference(s, 'reference:/1.pdf')).toBe(s);
  });

  it('a translation pins the plain preview and is appended', () => {
    const s = run((s) => openReference(s, reader('/1.pdf')), (s) => openReference(s, reader('/1.pdf', 'de')));
    expect(s.tabs.map((t) => [t.id, t.kind === 'reference' && t.preview])).toEqual([['reference:/1.pdf', false], ['reference:/1.pdf#de', false]]);
    expect(s.activeId).toBe('reference:/1.pdf#de');
  });

  it('reopening a reader tab replaces its target but not its preview flag', () => {
    const s = run((s) => openReference(s, reader('/1.pdf')), (s) => openReference(s, { filePath: '/1.pdf', title: 'New', page: 3 }));
    expect(s.tabs[0]).toMatchObject({ title: 'New', preview: true, target: { page: 3 } });
  });

  it('closing the active tab returns to the most recently active one, not a neighbour', () => {
    const s = run(
      (s) => openWorkspace(s, { root: '/a', title: 'A' }),
      (s) => openWorkspace(s, { root: '/b', title: 'B' }),
      (s) => openWorkspace(s, { root: '/c', title: 'C' }),
      (s) => activateTab(s, 'workspace:/a'),
      (s) => activateTab(s, 'workspace:/b'),
      (s) => closeTab(s, 'workspace:/b'),
    );
    expect(s.activeId).toBe('workspace:/a');
    expect(s.mounted).not.toContain('workspace:/b');
  });

  it('without recency the left neighbour, then the right one, then nothing is chosen', () => {
    const restored = restoreTabs({ tabs: [{ id: 'workspace:/a', kind: 'workspace', title: 'A' }, { id: 'workspace:/b', kind: 'workspace', title: 'B' }, { id: 'workspace:/c', kind: 'workspace', title: 'C' }], activeId: 'workspace:/b' });
    expect(closeTab(restored, 'workspace:/b')).toMatchObject({ activeId: 'workspace:/a', mounted: ['workspace:/a'] });
    const first = { ...restored, activeId: 'workspace:/a', recency: ['workspace:/a'] };
    expect(closeTab(first, 'workspace:/a').activeId).toBe('workspace:/b');
    expect(closeTab(openWorkspace(EMPTY_TABS, { root: '/x', title: 'X' }), 'workspace:/x')).toMatchObject({ tabs: [], activeId: null });
  });

  it('closing an inactive tab keeps the active one; closing the section forgets its sections', () => {
    const s = run((s) => nav(s, 'plan'), (s) => nav(s, 'venues'), (s) => openWorkspace(s, { root: '/a', title: 'A' }));
    const closed = closeTab(s, 'section');
    expect(closed).toMatchObject({ activeId: 'workspace:/a', sectionsSeen: [] });
    expect(closeTab(s, 'nope')).toBe(s);
    expect(ids(closeWorkspace(s, '/a'))).toEqual(['section']);
  });

  it('activating an unknown id changes nothing', () => {
    const s = nav(EMPTY_TABS, 'plan');
    expect(activateTab(s, 'workspace:/zzz')).toBe(s);
  });
});

describe('saved tabs', () => {
  it.each([
    ['null', null],
    ['a list', []],
    ['tabs not a list', { tabs: {} }],
    ['no usable tab', { tabs: [{ id: 'reference:/x', kind: 'reference', title: 'x' }, { id: 3, kind: 'section', title: 'x' }, 'junk'] }],
  ])('%s restores nothing', (_name, stored) => expect(restoreTabs(stored)).toEqual(EMPTY_TABS));

  it('a foreign section tab becomes "section" on Plan and, its stored id naming nothing, the last tab is active', () => {
    const s = restoreTabs({ tabs: [{ id: 'home', kind: 'section', title: 'Old', section: 'timeline' }], activeId: 'home' });
    expect(s).toEqual({
      tabs: [{ id: 'section', kind: 'section', title: 'Old', closeable: true, section: 'plan' }],
      activeId: 'section', mounted: ['section'], sectionsSeen: ['plan'], recency: ['section'],
    });
  });

  it('keeps the first of duplicate ids and drops the opened project', () => {
    const s = restoreTabs({
      tabs: [
        { id: 'workspace:/a', kind: 'workspace', title: 'First', root: '/a', openedProject: { root: '/a' } },
        { id: 'workspace:/a', kind: 'workspace', title: 'Second', root: '/a' },
        { id: 's1', kind: 'section', title: 'S1', section: 'venues' },
        { id: 's2', kind: 'section', title: 'S2', section: 'reviews' },
        { id: 'workspace:', kind: 'workspace', title: 'W', root: 7 },
      ],
      activeId: 'workspace:/a',
    });
    expect(s.tabs.map((t) => t.title)).toEqual(['First', 'S1', 'W']);
    expect(s.tabs[0]).toMatchObject({ openedProject: null });
    expect(s.tabs[2]).toMatchObject({ root: null });
    expect(s.activeId).toBe('workspace:/a');
    expect(s.sectionsSeen).toEqual(['venues']);
  });

  it('persists section and workspace tabs only, pointing at a kept tab', () => {
    const s = run((s) => nav(s, 'venues'), (s) => openWorkspace(s, { root: '/a', title: 'A', openedProject: { root: '/a', name: 'A', tree: [] } }), (s) => openReference(s, reader('/1.pdf')));
    const saved = sessionOf(s);
    expect(saved).toEqual({
      tabs: [{ id: 'section', kind: 'section', title: 'Home · Venues', section: 'venues' }, { id: 'workspace:/a', kind: 'workspace', title: 'A', root: '/a' }],
      activeId: 'workspace:/a',
    });
    expect(restoreTabs(JSON.parse(JSON.stringify(saved))).tabs.map((t) => t.id)).toEqual(['section', 'workspace:/a']);
    expect(sessionOf({ tabs: [], activeId: null })).toEqual({ tabs: [], activeId: null });
  });

  it('recent manuscripts put the latest first, once, at most 50', () => {
    expect(pushRecent(['a', 'b', 'c'], 'b')).toEqual(['b', 'a', 'c']);
    const many = Array.from({ length: 50 }, (_, i) => `m${i}`);
    expect(pushRecent(many, 'new')).toHaveLength(50);
    expect(pushRecent(many, 'new').at(-1)).toBe('m48');
  });
});

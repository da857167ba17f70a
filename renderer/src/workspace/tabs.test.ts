import { afterEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '../test/fakeHost';
import type { ProjectTreeNode } from '../bridge';
import { mainTexAfterTreeChange, pickMainTex, resetMainTexMemory, storeMainTex } from './mainTex';
import { closeTab, discardQuestion, editorTab, EMPTY_TABS, openPreviewTab, openTab, pinTab, renameTabs, type TabState } from './tabs';

const ids = (s: TabState) => s.tabs.map((t) => `${t.id}${t.preview ? '*' : ''}`);

describe('workspace tabs', () => {
  it('replaces an active preview tab with the next preview; a pinned tab stays', () => {
    let s = openPreviewTab(EMPTY_TABS, editorTab('a.tex'));
    s = openPreviewTab(s, editorTab('b.tex'));
    expect(ids(s)).toEqual(['editor:b.tex*']);
    s = pinTab(s, 'editor:b.tex');
    s = openPreviewTab(s, editorTab('c.tex'));
    expect(ids(s)).toEqual(['editor:b.tex', 'editor:c.tex*']);
    s = openTab(s, editorTab('b.tex'));
    expect(ids(s)).toEqual(['editor:b.tex']);
    expect(s.activeId).toBe('editor:b.tex');
  });

  it('appends a preview after removing inactive previews', () => {
    let s = openPreviewTab(EMPTY_TABS, editorTab('a.tex'));
    s = openTab({ tabs: [...s.tabs, { ...editorTab('p.tex'), preview: false }], activeId: 'editor:p.tex' }, editorTab('p.tex'));
    s = openPreviewTab(s, editorTab('n.tex'));
    expect(ids(s)).toEqual(['editor:p.tex', 'editor:n.tex*']);
  });

  it('activates the left neighbour on close, or the tab now at the position', () => {
    const s: TabState = { tabs: ['a', 'b', 'c'].map((p) => ({ ...editorTab(p), preview: false })), activeId: 'editor:b' };
    expect(closeTab(s, 'editor:b').activeId).toBe('editor:a');
    expect(closeTab({ ...s, activeId: 'editor:a' }, 'editor:a').activeId).toBe('editor:b');
    expect(closeTab({ ...s, activeId: 'editor:c' }, 'editor:a').activeId).toBe('editor:c');
  });

  it('moves the tabs of a renamed file or folder in place, keeping preview and active state', () => {
    let s = openTab(EMPTY_TABS, editorTab('notes.tex'));
    s = openTab(s, editorTab('sec/a.tex'));
    s = openPreviewTab(s, editorTab('sec/b.tex'));
    s = renameTabs(s, 'sec', 'part');
    expect(ids(s)).toEqual(['editor:notes.tex', 'editor:sec/a.tex', 'editor:part/b.tex*'].map((id) => id.replace('sec/a', 'part/a')));
    expect(s.activeId).toBe('editor:part/b.tex');
    s = renameTabs(s, 'notes.tex', 'renamed.tex');
    expect(s.tabs[0]).toMatchObject({ id: 'editor:renamed.tex', title: 'renamed.tex', payload: { path: 'renamed.tex' }, preview: false });
    expect(renameTabs(s, 'sec', 'x')).toEqual(s);
  });

  it('asks about one or several files, and not at all about none', () => {
    expect(discardQuestion([])).toBeNull();
    expect(discardQuestion(['main.tex'])).toBe('Discard unsaved changes to main.tex?');
    expect(discardQuestion(['a', 'b'])).toBe('Discard unsaved changes to 2 files?');
  });
});

describe('main TeX choice', () => {
  afterEach(() => {
    resetMainTexMemory();
    vi.unstubAllGlobals();
  });
  const file = (path: string, editable = true): ProjectTreeNode => ({ name: path.split('/').pop()!, path, type: 'file', editable });
  const dir = (path: string, children: ProjectTreeNode[]): ProjectTreeNode => ({ name: path, path, type: 'dir', children });

  it.each([
    ['nested main.tex', [dir('chapter', [file('chapter/main.tex')]), file('notes.tex')], 'chapter/main.tex'],
    ['root main.tex wins', [dir('x', [file('x/Main.tex')]), file('MAIN.TEX')], 'MAIN.TEX'],
    ['two files, no choice', [file('a.tex'), file('b.tex')], null],
    ['the only candidate', [file('paper.tex'), file('fig.png')], 'paper.tex'],
    ['uneditable files are no candidates', [file('a.tex', false)], null],
  ])('%s', (_n, tree, expected) => {
    installStorage();
    expect(pickMainTex('/r', tree)).toBe(expected);
  });

  it('uses a stored choice only while it exists, and survives failing storage', () => {
    installStorage({ 'oskel.projectMainTex:/r': 'b.tex' });
    expect(pickMainTex('/r', [file('a.tex'), file('b.tex')])).toBe('b.tex');
    expect(pickMainTex('/r', [file('a.tex'), file('c.tex')])).toBeNull();
    installStorage({}, true);
    expect(pickMainTex('/s', [file('a.tex'), file('c.tex')])).toBeNull();
    storeMainTex('/s', 'c.tex');
    expect(pickMainTex('/s', [file('a.tex'), file('c.tex')])).toBe('c.tex');
  });

  it('clears a chosen main file once it is renamed or trashed, and offers the chooser again', () => {
    const storage = installStorage();
    storeMainTex('/r', 'b.tex');
    expect(mainTexAfterTreeChange('/r', [file('a.tex'), file('b.tex'), file('c.tex')], 'b.tex')).toEqual({ mainTex: 'b.tex', chooser: false });
    // b.tex renamed to d.tex: nothing obvious is left to pick.
    expect(mainTexAfterTreeChange('/r', [file('a.tex'), file('c.tex'), file('d.tex')], 'b.tex')).toEqual({ mainTex: null, chooser: true });
    expect(storage.has('oskel.projectMainTex:/r')).toBe(false);
    // The file coming back is not chosen again behind the user's back.
    expect(mainTexAfterTreeChange('/r', [file('a.tex'), file('b.tex'), file('c.tex')], null)).toEqual({ mainTex: null, chooser: true });
    // One .tex left: it is the pick; none left: no chooser.
    expect(mainTexAfterTreeChange('/r', [file('a.tex'), file('fig.png')], null)).toEqual({ mainTex: 'a.tex', chooser: false });
    expect(mainTexAfterTreeChange('/r', [file('fig.png')], 'a.tex')).toEqual({ mainTex: null, chooser: false });
  });
});

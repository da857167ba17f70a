import { describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import { CollabDocument, EXTERNAL_ORIGIN, MAX_LABELS, mergeLost, RESTORE_ORIGIN, rebaseExternal } from './collabDocument';

// Two participants whose documents exchange updates only when `sync` is called, like
// peers whose connection comes and goes.
function pair() {
  const a = new CollabDocument(new Y.Doc());
  const b = new CollabDocument(new Y.Doc());
  const sync = () => {
    Y.applyUpdate(b.doc, Y.encodeStateAsUpdate(a.doc, Y.encodeStateVector(b.doc)));
    Y.applyUpdate(a.doc, Y.encodeStateAsUpdate(b.doc, Y.encodeStateVector(a.doc)));
  };
  return { a, b, sync };
}

describe('CollabDocument on two documents', () => {
  it('concurrent edits of one file merge into the same text on both sides', () => {
    const { a, b, sync } = pair();
    a.openFile('main.tex', 'Hello world\n');
    sync();
    a.getText('main.tex')!.insert(5, ', dear');
    b.getText('main.tex')!.insert(11, '!');
    sync();
    expect(a.snapshotFiles()).toEqual({ 'main.tex': 'Hello, dear world!\n' });
    expect(b.snapshotFiles()).toEqual(a.snapshotFiles());
  });

  it('opening the same new path on both sides at once settles on one shared text', () => {
    const { a, b, sync } = pair();
    const ta = a.openFile('intro.tex', 'from a');
    const tb = b.openFile('intro.tex', 'from b');
    sync();
    const winner = a.getText('intro.tex')!.toString();
    expect(b.getText('intro.tex')!.toString()).toBe(winner);
    // One side's text object lost and is no longer in the map: the editor must rebind.
    expect([ta, tb].filter((t) => t === a.getText('intro.tex') || t === b.getText('intro.tex'))).toHaveLength(1);
  });

  it('typing into a path both sides opened while apart survives the meeting on both sides', () => {
    for (const order of ['a first', 'b first']) {
      const { a, b, sync } = pair();
      const ta = a.openFile('notes.tex', 'Notes by Ada.\n');
      const tb = b.openFile('notes.tex', 'Notes by Bob.\n');
      ta.insert(ta.length, 'Typed by Ada.\n');
      tb.insert(tb.length, 'Typed by Bob.\n');
      if (order === 'a first') sync();
      else {
        Y.applyUpdate(a.doc, Y.encodeStateAsUpdate(b.doc, Y.encodeStateVector(a.doc)));
        Y.applyUpdate(b.doc, Y.encodeStateAsUpdate(a.doc, Y.encodeStateVector(b.doc)));
      }
      sync();
      const text = a.getText('notes.tex')!.toString();
      expect(b.getText('notes.tex')!.toString(), order).toBe(text);
      expect(text, order).toContain('Typed by Ada.\n');
      expect(text, order).toContain('Typed by Bob.\n');
      // Carried over once, by the side whose text was dropped.
      expect(text.split('Typed by').length - 1, order).toBe(2);
    }
  });

  it('the same seed on both sides is not repeated when the dropped text is carried over', () => {
    const { a, b, sync } = pair();
    a.openFile('notes.tex', 'Shared start.\n').insert(14, 'from a\n');
    b.openFile('notes.tex', 'Shared start.\n').insert(0, 'from b\n');
    sync();
    sync();
    const text = a.getText('notes.tex')!.toString();
    expect(text.split('Shared start.').length - 1).toBe(1);
    expect(text).toContain('from a\n');
    expect(text).toContain('from b\n');
    expect(b.getText('notes.tex')!.toString()).toBe(text);
  });

  it('a dropped text nobody typed into adds nothing', () => {
    const { a, b, sync } = pair();
    a.openFile('notes.tex', 'same\n');
    b.openFile('notes.tex', 'same\n');
    sync();
    sync();
    expect(a.getText('notes.tex')!.toString()).toBe('same\n');
    expect(b.getText('notes.tex')!.toString()).toBe('same\n');
  });

  it('the first project key claims the room; later claims see it', () => {
    const { a, b, sync } = pair();
    expect(a.claimProject('paper')).toBe('paper');
    sync();
    expect(b.claimProject('thesis')).toBe('paper');
    expect(b.projectKey).toBe('paper');
  });

  it('disk text replaces only the range that differs, keeping a peer’s edit elsewhere', () => {
    const { a, b, sync } = pair();
    a.openFile('main.tex', 'alpha\nbeta\ngamma\n');
    sync();
    b.getText('main.tex')!.insert(0, '% peer\n');
    const origins: unknown[] = [];
    a.doc.on('afterTransaction', (tr: Y.Transaction) => origins.push(tr.origin));
    expect(a.injectExternal('main.tex', 'alpha\nBETA\ngamma\n')).toBe(true);
    expect(a.injectExternal('main.tex', 'alpha\nBETA\ngamma\n')).toBe(false);
    expect(origins).toEqual([EXTERNAL_ORIGIN, EXTERNAL_ORIGIN]);
    sync();
    expect(a.getText('main.tex')!.toString()).toBe('% peer\nalpha\nBETA\ngamma\n');
    expect(b.getText('main.tex')!.toString()).toBe('% peer\nalpha\nBETA\ngamma\n');
  });

  it('keeps at most 30 labels, oldest dropped, and names a blank label by the UTC minute', () => {
    const { a, b, sync } = pair();
    a.openFile('main.tex', 'x');
    for (let i = 0; i < MAX_LABELS + 4; i++) a.addLabel(`v${i}`, 'Ada');
    const blank = b.addLabel('   ', 'Bob');
    expect(blank.name).toMatch(/^Version \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    sync();
    const names = a.listLabels().map((l) => l.name);
    expect(names).toHaveLength(MAX_LABELS);
    expect(b.listLabels().map((l) => l.name)).toEqual(names);
    expect(names).toContain('v33');
    expect(names).not.toContain('v0');
    expect(new Set(a.listLabels().map((l) => l.id)).size).toBe(MAX_LABELS);
  });

  it('restoring a label saves the draft first and brings its files back on both sides', () => {
    const { a, b, sync } = pair();
    a.openFile('main.tex', 'first draft');
    a.openFile('refs.bib', '@a{x}');
    const label = a.addLabel('Submitted', 'Ada');
    a.getText('main.tex')!.delete(0, 5);
    a.getText('main.tex')!.insert(0, 'second');
    a.openFile('new.tex', 'added later');
    for (let i = 0; i < MAX_LABELS - 1; i++) a.addLabel(`fill${i}`, 'Ada');
    sync();
    let origin: unknown;
    b.doc.on('afterTransaction', (tr: Y.Transaction) => (origin = tr.origin));
    expect(b.restoreLabel('label-missing', 'Bob')).toBe(false);
    const labelsNow = b.listLabels();
    // The restored label is the oldest of 30; the safety label pushes it out of the list.
    expect(labelsNow).toHaveLength(MAX_LABELS);
    expect(b.restoreLabel(label.id, 'Bob')).toBe(true);
    expect(origin).toBe(RESTORE_ORIGIN);
    const after = b.listLabels();
    expect(after).toHaveLength(MAX_LABELS);
    expect(after.at(-1)!.name).toBe('Before restore — Submitted');
    expect(after.at(-1)!.files['main.tex']).toBe('second draft');
    sync();
    expect(a.snapshotFiles()).toEqual({ 'main.tex': 'first draft', 'refs.bib': '@a{x}', 'new.tex': 'added later' });
  });

  it('comments follow their anchor through edits, go orphaned when its text is deleted, and list oldest first', () => {
    const { a, b, sync } = pair();
    a.openFile('main.tex', 'The theorem holds.');
    sync();
    expect(a.addComment('other.tex', 0, 'no such file', 'Ada', '#000')).toBeUndefined();
    expect(a.addComment('main.tex', 4, '   ', 'Ada', '#000')).toBeUndefined();
    const c1 = a.addComment('main.tex', 4, ' Cite this ', 'Ada', '#2563eb')!;
    const c2 = a.addComment('main.tex', 999, 'at the end', 'Ada', '#2563eb')!;
    expect(c1.text).toBe('Cite this');
    expect(c1.id).toContain(`-${a.doc.clientID.toString(36)}-`);
    expect(c1.id).not.toBe(c2.id);
    sync();
    b.getText('main.tex')!.insert(0, 'Indeed, ');
    sync();
    const listed = a.listComments('main.tex');
    expect(listed.map((c) => [c.text, c.index])).toEqual([
      ['Cite this', 12],
      ['at the end', 'Indeed, The theorem holds.'.length],
    ]);
    // Deleting the anchored word orphans the comment.
    b.getText('main.tex')!.delete(8, 12);
    sync();
    expect(a.listComments('main.tex')[0].index).toBeNull();
    b.setResolved(c2.id, true);
    b.removeComment(c1.id);
    sync();
    expect(a.listComments().map((c) => [c.text, c.resolved])).toEqual([['at the end', true]]);
  });
});

describe('rebaseExternal', () => {
  it.each([
    // base, disk, shared, expected
    ['alpha\nbeta\n', 'alpha\nBETA\n', 'peer alpha\nbeta\n', 'peer alpha\nBETA\n'],
    ['alpha\nbeta\n', 'ALPHA\nbeta\n', 'alpha\nbeta\npeer\n', 'ALPHA\nbeta\npeer\n'],
    ['same', 'same', 'shared moved on', 'shared moved on'],
    ['old', 'new', 'old', 'new'],
    ['one two three', 'one 2 three', 'one tw0 three', 'one 2 three'],
  ])('%j → %j over %j', (base, disk, shared, expected) => {
    expect(rebaseExternal(base, disk, shared)).toBe(expected);
  });
});

describe('mergeLost', () => {
  it.each([
    // base, lost, winner, expected
    ['start\n', 'start\nlost\n', 'start\nkept\n', 'start\nkept\nlost\n'],
    ['start\n', 'lost\nstart\n', 'start\nkept\n', 'lost\nstart\nkept\n'],
    ['same', 'same', 'winner moved on', 'winner moved on'],
    ['old', 'old plus', 'old', 'old plus'],
    // Both changed one stretch: neither typing is dropped.
    ['one two three', 'one 2 three', 'one tw0 three', 'one tw02 three'],
  ])('%j → %j into %j', (base, lost, winner, expected) => {
    expect(mergeLost(base, lost, winner)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import type { OpenedProject, ProjectTreeNode } from '../../bridge';
import { ProjectSession } from './projectSession';

const file = (path: string): ProjectTreeNode => ({ name: path, path, type: 'file', editable: true });
const project = (root: string, tree: ProjectTreeNode[] = []): OpenedProject => ({ root, name: root.slice(1), tree });

/** A bridge whose replies the test hands out, in any order. */
function bridge() {
  const pending: { kind: 'open' | 'tree'; root: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const call = (kind: 'open' | 'tree') => (root: string) => new Promise<never>((resolve, reject) => pending.push({ kind, root, resolve: resolve as (v: unknown) => void, reject }));
  return { pending, api: { openRoot: call('open'), tree: call('tree') } };
}

describe('ProjectSession', () => {
  it('drops the reply of a folder that is no longer the one asked for', async () => {
    const { pending, api } = bridge();
    const session = new ProjectSession(() => api);
    const first = session.open('/a');
    const second = session.open('/b');
    pending[1].resolve(project('/b'));
    await second;
    pending[0].resolve(project('/a'));
    await first;
    expect(session.getSnapshot()).toMatchObject({ project: { root: '/b' }, busy: false, openError: null });
    // A failure of the older folder is dropped too.
    const third = session.open('/c');
    session.adopt(project('/d'));
    pending[2].reject('Folder not found: /c');
    await third;
    expect(session.getSnapshot()).toMatchObject({ project: { root: '/d' }, busy: false, openError: null });
  });

  it('keeps the project open after a failed refresh and clears the error on the next good one', async () => {
    const { pending, api } = bridge();
    const session = new ProjectSession(() => api);
    session.adopt(project('/a', [file('main.tex')]));
    const failing = session.refreshTree();
    pending[0].reject('No such file or directory (os error 2)');
    await expect(failing).rejects.toBe('No such file or directory (os error 2)');
    expect(session.root()).toBe('/a');
    expect(session.getSnapshot()).toMatchObject({ treeError: 'No such file or directory (os error 2)', project: { tree: [file('main.tex')] } });
    const retry = session.refreshTree();
    pending[1].resolve([file('main.tex'), file('new.tex')]);
    expect(await retry).toHaveLength(2);
    expect(session.getSnapshot()).toMatchObject({ treeError: null, project: { root: '/a', tree: [file('main.tex'), file('new.tex')] } });
  });

  it('applies a tree only to the root it was asked for', async () => {
    const { pending, api } = bridge();
    const session = new ProjectSession(() => api);
    session.adopt(project('/a'));
    const late = session.refreshTree();
    session.adopt(project('/b', [file('b.tex')]));
    pending[0].resolve([file('a.tex')]);
    await late;
    expect(session.getSnapshot().project).toEqual(project('/b', [file('b.tex')]));
  });

  it('a failed open leaves no open root; a declined one removes the placeholder', async () => {
    const { pending, api } = bridge();
    const session = new ProjectSession(() => api);
    const failed = session.open('/gone/');
    expect(session.getSnapshot()).toMatchObject({ project: { name: 'gone' }, busy: true });
    pending[0].reject('Folder not found');
    await failed;
    expect(session.root()).toBeNull();
    expect(session.getSnapshot().openError).toBe('Folder not found');
    const declined = session.open('/x');
    pending[1].resolve(null);
    await declined;
    expect(session.getSnapshot()).toMatchObject({ project: null, busy: false, openError: null });
  });
});

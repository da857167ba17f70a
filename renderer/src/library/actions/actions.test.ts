import { describe, expect, it, vi } from 'vitest';
import { citeToManuscript } from './cite';
import { deleteRefs } from './deleteRefs';

const refused = new Error('paper not found: p2');

function deleteDeps(fail: Set<string>) {
  const calls: string[] = [];
  const deps = {
    client: { references: { remove: vi.fn(async (id: string) => (fail.has(id) ? Promise.reject(refused) : void calls.push(`remove ${id}`))) } },
    removePdfs: vi.fn(async (id: string) => void calls.push(`pdfs ${id}`)),
    forgetPdfPath: vi.fn(),
    clearSelection: vi.fn(),
    removePaperIds: vi.fn(),
    reload: vi.fn(),
    notify: vi.fn(),
    notifyError: vi.fn(),
    onDeleted: vi.fn(),
  };
  return { deps, calls };
}

describe('deleting references', () => {
  it('goes on past a failure, keeps the failed paper and names the count', async () => {
    const { deps, calls } = deleteDeps(new Set(['p2']));
    await deleteRefs(['p1', 'p2', 'p3'], deps);
    expect(calls).toEqual(['remove p1', 'pdfs p1', 'remove p3', 'pdfs p3']);
    expect(deps.removePaperIds).toHaveBeenCalledWith(['p1', 'p3']);
    expect(deps.onDeleted.mock.calls).toEqual([[['p1', 'p3']]]);
    expect(deps.clearSelection).toHaveBeenCalled();
    expect(deps.reload).toHaveBeenCalled();
    expect(deps.notifyError).toHaveBeenCalledWith(refused, "Couldn't delete 1 of 3 references");
    expect(deps.notify).not.toHaveBeenCalled();
  });

  it('counts a paper the engine no longer knows as deleted, and logs stored PDFs it could not remove', async () => {
    const { deps, calls } = deleteDeps(new Set());
    const gone = Object.assign(new Error('paper not found: p1'), { status: 404 });
    deps.client.references.remove.mockImplementationOnce(async () => Promise.reject(gone));
    const stuck = new Error('permission denied');
    deps.removePdfs.mockImplementationOnce(async () => Promise.reject(stuck));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const progress: number[] = [];
    await deleteRefs(['p1', 'p2'], { ...deps, onProgress: (done) => void progress.push(done) });
    await Promise.resolve();
    expect(calls).toEqual(['remove p2', 'pdfs p2']);
    expect(deps.forgetPdfPath.mock.calls).toEqual([['p1'], ['p2']]);
    expect(deps.removePaperIds).toHaveBeenCalledWith(['p1', 'p2']);
    expect(deps.notifyError).not.toHaveBeenCalled();
    expect(deps.notify).toHaveBeenCalledWith('Deleted 2 references', 'info');
    expect(progress).toEqual([0, 1, 2]);
    expect(logged).toHaveBeenCalledWith(expect.stringContaining('p1'), stuck);
    logged.mockRestore();
  });

  it('tells no deletion when every paper failed', async () => {
    const { deps } = deleteDeps(new Set(['p1']));
    await deleteRefs(['p1'], deps);
    expect(deps.onDeleted).not.toHaveBeenCalled();
  });

  it('reports a single deletion', async () => {
    const { deps } = deleteDeps(new Set());
    await deleteRefs(['p1'], deps);
    expect(deps.notify).toHaveBeenCalledWith('Deleted 1 reference', 'info');
  });
});

describe('citing into a manuscript', () => {
  const manuscript = { manuscript_id: 'm1', title: 'Thesis', root: '/w/thesis' };
  function citeDeps({ refuse = new Set<string>(), opened = { root: '/w/thesis' } as unknown, syncError = null as Error | null } = {}) {
    const calls: string[] = [];
    return {
      calls,
      deps: {
        client: {
          manuscripts: {
            linkPaper: vi.fn(async (_m: string, id: string) => (refuse.has(id) ? Promise.reject(new Error(`refused ${id}`)) : void calls.push(`link ${id}`))),
            syncBibliography: vi.fn(async () => {
              calls.push('sync');
              if (syncError) throw syncError;
              return { rel_path: 'references.bib', entries: 2 };
            }),
          },
        },
        openRoot: vi.fn(async () => (calls.push('open'), opened)),
      },
    };
  }

  it('links, opens the folder and rewrites references.bib, with no version saved first', async () => {
    const { deps, calls } = citeDeps();
    const seen: unknown[] = [];
    vi.stubGlobal('window', new EventTarget());
    window.addEventListener('oskel:bib-synced', (e) => seen.push((e as CustomEvent).detail), { once: true });
    expect(await citeToManuscript(['p1', 'p2'], manuscript, deps)).toEqual({ text: 'Added 2 references to “Thesis” — references.bib updated (2 entries).', error: false });
    expect(calls).toEqual(['link p1', 'link p2', 'open', 'sync']);
    expect(seen).toEqual([{ relPath: 'references.bib' }]);
    vi.unstubAllGlobals();
  });

  it.each([
    ['no folder', { ...manuscript, root: null }, {}, ['p1', 'p2'], 'Added 2 references to “Thesis” — set a project folder in the Workspace to write references.bib.', false],
    ['every link refused', manuscript, { refuse: new Set(['p1', 'p2']) }, ['p1', 'p2'], 'Couldn’t add to “Thesis” — the engine refused all 2 links: refused p2', true],
    ['folder declined', manuscript, { opened: null }, ['p1'], 'Added 1 reference to “Thesis” — folder access declined, references.bib not written.', false],
    ['one link refused, sync fails', manuscript, { refuse: new Set(['p2']), syncError: new Error('manuscript has no project folder') }, ['p1', 'p2'], 'Added 1 reference to “Thesis” · 1 failed, but writing references.bib failed: manuscript has no project folder', true],
  ])('%s', async (_label, target, options, ids, text, error) => {
    const { deps, calls } = citeDeps(options);
    expect(await citeToManuscript(ids, target, deps)).toEqual({ text, error });
    if (error && text.includes('refused all')) expect(calls).not.toContain('open');
  });
});

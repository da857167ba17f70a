import { describe, expect, it, vi } from 'vitest';
import { createUnsavedWork, installUnsavedWork } from './unsavedWork';

const later = <T>(value: T, ms = 5) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

describe('unsaved work before the page goes', () => {
  it('stores delayed text first and lists only what is still unsaved', async () => {
    const work = createUnsavedWork();
    let noteStored = false;
    // A note kept on a delay: unsaved until its flush has stored it.
    work.register({ flush: () => later(null).then(() => (noteStored = true)), unsaved: () => (noteStored ? [] : ['notes']) });
    work.register({ unsaved: () => ['main.tex', 'sections/intro.tex'], save: async () => {} });
    work.register({ flush: () => Promise.reject(new Error('engine down')), unsaved: () => [] });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await work.prepare()).toEqual({ unsaved: ['main.tex', 'sections/intro.tex'] });
    expect(noteStored).toBe(true);
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });

  it('a source that went away is not asked', async () => {
    const work = createUnsavedWork();
    const remove = work.register({ unsaved: () => ['gone.tex'] });
    remove();
    expect(await work.prepare()).toEqual({ unsaved: [] });
  });

  it.each([
    ['every save succeeds', () => ({ dirty: ['a.tex'], save: (s: { dirty: string[] }) => ((s.dirty = []), Promise.resolve()) }), []],
    ['a save fails', () => ({ dirty: ['a.tex'], save: () => Promise.reject('disk full') }), ['disk full']],
    ['a save resolves but leaves work behind', () => ({ dirty: ['a.tex'], save: () => Promise.resolve() }), ['a.tex could not be saved.']],
    ['nothing can save it', () => ({ dirty: ['a.tex'], save: undefined }), ['a.tex cannot be saved here.']],
  ])('save all: %s', async (_name, make, failed) => {
    const work = createUnsavedWork();
    const source = make() as { dirty: string[]; save?: (s: { dirty: string[] }) => Promise<void> };
    const clean = { saved: 0 };
    work.register({ unsaved: () => source.dirty, save: source.save ? () => source.save!(source) : undefined });
    work.register({ unsaved: () => [], save: async () => void clean.saved++ });
    expect(await work.saveAll()).toEqual({ failed, notes: [] });
    expect(clean.saved).toBe(0);
  });

  it('tells each source whether anybody is there, and gathers where edits were set aside', async () => {
    const work = createUnsavedWork();
    const asked: unknown[] = [];
    let dirty = ['main.tex'];
    work.register({
      unsaved: () => dirty,
      save: async (how) => {
        asked.push(how);
        dirty = [];
        return how.unattended ? ['main.tex changed on disk: its unsaved edits were written to main.tex.unsaved'] : [];
      },
    });
    const target = {} as Window;
    installUnsavedWork(target, work);
    expect(await target.__OSKEL_UNSAVED__!.saveAll({ unattended: true })).toEqual({
      failed: [],
      notes: ['main.tex changed on disk: its unsaved edits were written to main.tex.unsaved'],
    });
    dirty = ['main.tex'];
    expect(await work.saveAll()).toEqual({ failed: [], notes: [] });
    expect(asked).toEqual([{ unattended: true }, { unattended: false }]);
  });

  it('is reached by the host through the window', async () => {
    const work = createUnsavedWork();
    work.register({ unsaved: () => ['main.tex'] });
    const target = {} as Window;
    installUnsavedWork(target, work);
    expect(await target.__OSKEL_UNSAVED__!.prepare()).toEqual({ unsaved: ['main.tex'] });
  });
});

import { describe, expect, it } from 'vitest';
import { eraseEverything } from './erase';

const fail = (message: string) => () => Promise.reject(new Error(message));
const ok = () => Promise.resolve();

describe('eraseEverything', () => {
  it.each([
    { name: 'both erased', reset: ok, clearStore: ok, status: null, steps: ['forget', 'reload'] },
    { name: 'the engine refuses', reset: fail('engine down'), clearStore: ok, status: 'Delete failed: engine down', steps: [] },
    { name: 'the PDF store stays', reset: ok, clearStore: fail('store busy'), status: 'Delete failed: store busy', steps: [] },
    { name: 'no PDF store', reset: ok, clearStore: undefined, status: 'Delete failed: the PDF store is not available', steps: [] },
  ])('$name: the page forgets its manuscripts and reloads only when all is gone', async ({ reset, clearStore, status, steps }) => {
    const done: string[] = [];
    const result = await eraseEverything({ reset, clearStore, forget: () => done.push('forget'), reload: () => done.push('reload') });
    expect(result).toBe(status);
    expect(done).toEqual(steps);
  });
});

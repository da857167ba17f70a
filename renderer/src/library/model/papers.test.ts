import { describe, expect, it, vi } from 'vitest';
import type { EngineClient } from '../../bridge';
import { loadPapers } from './papers';

describe('papers list loads', () => {
  it('fold a burst of reloads into the running request and one follow-up', async () => {
    const answers: ((records: unknown[]) => void)[] = [];
    const list = vi.fn(() => new Promise<unknown[]>((resolve) => answers.push(resolve)));
    const client = { references: { list } } as unknown as EngineClient;
    const first = loadPapers(client);
    const burst = [loadPapers(client), loadPapers(client), loadPapers(client)];
    expect(list).toHaveBeenCalledTimes(1);
    answers[0]!([{ paper_id: 'old', title: 'Before' }]);
    expect((await first).map((p) => p.id)).toEqual(['old']);
    await vi.waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    answers[1]!([{ paper_id: 'old' }, { paper_id: 'new' }]);
    for (const later of burst) expect((await later).map((p) => p.id)).toEqual(['old', 'new']);
    // Idle again: the next reload is a request of its own.
    const next = loadPapers(client);
    expect(list).toHaveBeenCalledTimes(3);
    answers[2]!([]);
    expect(await next).toEqual([]);
  });
});

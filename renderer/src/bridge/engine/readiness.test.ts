import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineStatus } from '../types';
import type { EngineClient } from './EngineClient';
import { EngineReadiness, type EngineReadinessStatus } from './readiness';

type Health = () => Promise<{ ready?: unknown }>;

/** A scripted shell and engine around one readiness machine. */
function rig(opts: { snapshot?: EngineStatus | null; connected?: boolean; health?: Health } = {}) {
  let statusCb: ((s: EngineStatus) => void) | null = null;
  const shell = {
    snapshot: opts.snapshot ?? null,
    connected: opts.connected ?? true,
    health: opts.health ?? (async () => ({ status: 'ok' })),
  };
  const calls = { getEngineInfo: 0, clients: 0 };
  const published: { status: EngineReadinessStatus; client: boolean }[] = [];
  const recovered = vi.fn();
  const machine = new EngineReadiness({
    bridge: () => ({
      getEngineInfo: async () => {
        calls.getEngineInfo += 1;
        return shell.connected ? { baseUrl: 'http://127.0.0.1:1', token: 't' } : null;
      },
      getEngineStatus: async () => shell.snapshot,
      onEngineStatus: (cb) => {
        statusCb = cb;
        return () => (statusCb = null);
      },
    }),
    makeClient: () => {
      calls.clients += 1;
      return { health: () => shell.health() } as unknown as EngineClient;
    },
    publish: (s) => published.push({ status: s.status, client: s.client !== null }),
    recovered,
  });
  const statuses = () => published.map((p) => p.status);
  const shellSays = (status: EngineStatus['status']) => statusCb?.({ status, generation: 1 });
  return { machine, shell, calls, published, statuses, recovered, shellSays };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('EngineReadiness', () => {
  it('takes a ready snapshot at load: ready with a client after one connection fetch, no recovery event', async () => {
    const r = rig({ snapshot: { status: 'ready', generation: 1 } });
    r.machine.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.published).toEqual([
      { status: 'connecting', client: false },
      { status: 'ready', client: true },
    ]);
    expect(r.recovered).not.toHaveBeenCalled();
    r.machine.stop();
  });

  it('follows the shell through a cold start and lets the shell word win over probing', async () => {
    const r = rig({ health: async () => ({ ready: false }) });
    r.machine.start();
    r.shellSays('starting');
    await vi.advanceTimersByTimeAsync(0);
    r.shellSays('warming');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(r.statuses()).toEqual(['connecting', 'warming']);
    expect(r.published[1]!.client).toBe(false);
    r.shellSays('ready');
    await vi.advanceTimersByTimeAsync(0);
    expect(r.statuses()).toEqual(['connecting', 'warming', 'ready']);
    await vi.advanceTimersByTimeAsync(120_000); // the probe budget passes, the shell has spoken
    expect(r.statuses()).toEqual(['connecting', 'warming', 'ready']);
    r.machine.stop();
  });

  it('retries after 2, 4, 8 s on "failed"; a manual retry cancels the pending one and keeps doubling', async () => {
    const r = rig({ snapshot: { status: 'failed', generation: 3 } });
    r.machine.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.statuses()).toEqual(['connecting', 'unreachable']);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(r.statuses()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.statuses()).toEqual(['connecting', 'unreachable', 'connecting', 'unreachable']);
    await vi.advanceTimersByTimeAsync(1_000);
    r.machine.start(); // manual retry while the 4 s retry is pending
    await vi.advanceTimersByTimeAsync(0);
    expect(r.statuses()).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(r.statuses()).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.statuses()).toHaveLength(8);
    r.machine.stop();
  });

  it('dispatches engine:recovered exactly once when ready follows unreachable', async () => {
    const r = rig({ snapshot: { status: 'failed', generation: 1 } });
    r.machine.start();
    await vi.advanceTimersByTimeAsync(0);
    r.shell.snapshot = { status: 'ready', generation: 2 };
    await vi.advanceTimersByTimeAsync(2_000);
    expect(r.statuses()).toEqual(['connecting', 'unreachable', 'connecting', 'ready']);
    r.shellSays('restarting');
    r.shellSays('ready');
    await vi.advanceTimersByTimeAsync(0);
    expect(r.recovered).toHaveBeenCalledTimes(1);
    r.machine.stop();
  });

  it.each([
    ['an answer without ready counts as ready', async () => ({ status: 'ok' }), 0, ['connecting', 'ready']],
    ['ready false for the whole budget ends unreachable', async () => ({ ready: false }), 62_000, ['connecting', 'warming', 'unreachable']],
  ] as [string, Health, number, EngineReadinessStatus[]][])('probing alone: %s', async (_name, health, wait, expected) => {
    const r = rig({ health });
    r.machine.start();
    await vi.advanceTimersByTimeAsync(wait);
    expect(r.statuses()).toEqual(expected);
    r.machine.stop();
  });

  it('probing alone: gives up after 12 fruitless connection fetches, 400 ms apart', async () => {
    const r = rig({ connected: false });
    r.machine.start();
    await vi.advanceTimersByTimeAsync(11 * 400);
    expect(r.statuses()).toEqual(['connecting']);
    await vi.advanceTimersByTimeAsync(400);
    expect(r.statuses()).toEqual(['connecting', 'unreachable']);
    expect(r.calls.getEngineInfo).toBe(12);
    r.machine.stop();
  });

  it('probing alone: five failures after an answer, or two failed heartbeats, make it unreachable', async () => {
    let answers = 1;
    const flaky = rig({ health: async () => (answers-- > 0 ? { ready: false } : Promise.reject(new Error('refused'))) });
    flaky.machine.start();
    await vi.advanceTimersByTimeAsync(300 + 450 + 675 + 1013 + 1520);
    expect(flaky.statuses()).toEqual(['connecting', 'warming', 'unreachable']);
    flaky.machine.stop();

    let alive = true;
    const beat = rig({ health: async () => (alive ? { ready: true } : Promise.reject(new Error('refused'))) });
    beat.machine.start();
    await vi.advanceTimersByTimeAsync(0);
    alive = false;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(beat.statuses()).toEqual(['connecting', 'ready']);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(beat.statuses()).toEqual(['connecting', 'ready', 'unreachable']);
    alive = true;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(beat.statuses()).toEqual(['connecting', 'ready', 'unreachable', 'connecting', 'ready']);
    expect(beat.recovered).toHaveBeenCalledTimes(1);
    beat.machine.stop();
  });
});

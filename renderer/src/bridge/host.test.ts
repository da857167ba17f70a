import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeHost, listenHost } from './host';
import { installFakeTestHost } from '../test/fakeHost';

afterEach(() => vi.unstubAllGlobals());

function fakeIpc() {
  let deliver: (payload: unknown) => void = () => {};
  let finishRegistration: (id: number) => void = () => {};
  const ipc = {
    invoke: vi.fn(async () => 'ok'),
    listen: vi.fn((_event: string, cb: (payload: unknown) => void) => {
      deliver = cb;
      return new Promise<number>((resolve) => (finishRegistration = resolve));
    }),
    unlisten: vi.fn(async () => {}),
  };
  vi.stubGlobal('window', { __OSKEL_IPC__: ipc });
  return { ipc, deliver: (p: unknown) => deliver(p), finishRegistration: (id: number) => finishRegistration(id) };
}

describe('listenHost over the host IPC', () => {
  it('drops deliveries after unsubscribe, even before registration completed, then unregisters', async () => {
    const { ipc, deliver, finishRegistration } = fakeIpc();
    const cb = vi.fn();
    const stop = listenHost('engine:status', cb);
    deliver({ status: 'ready' });
    expect(cb).toHaveBeenCalledWith({ status: 'ready' });
    stop();
    deliver({ status: 'failed' });
    expect(cb).toHaveBeenCalledTimes(1);
    expect(ipc.unlisten).not.toHaveBeenCalled();
    finishRegistration(7);
    await vi.waitFor(() => expect(ipc.unlisten).toHaveBeenCalledWith('engine:status', 7));
  });

  it('sends an absent argument object as an empty one', async () => {
    const { ipc } = fakeIpc();
    await invokeHost('engine_state');
    expect(ipc.invoke).toHaveBeenCalledWith('engine_state', {});
  });
});

describe('with a test host', () => {
  it('forwards commands unchanged and keeps the plain rejection string', async () => {
    const { host } = installFakeTestHost((name) => {
      if (name === 'project_read') throw 'file not found';
      return 1;
    });
    await invokeHost('engine_state');
    expect(host.invoke).toHaveBeenCalledWith('engine_state', undefined);
    await expect(invokeHost('project_read', { root: '/r' })).rejects.toBe('file not found');
  });

  it('turns a test host that throws synchronously into a rejection and a no-op unsubscribe', async () => {
    vi.stubGlobal('window', {
      __OSKEL_TEST_HOST__: {
        invoke: () => {
          throw 'boom';
        },
        listen: () => {
          throw new Error('no events');
        },
      },
    });
    await expect(invokeHost('x')).rejects.toBe('boom');
    expect(() => listenHost('x', () => {})()).not.toThrow();
  });
});

describe('with no host at all', () => {
  it('rejects commands and subscribes to nothing', async () => {
    vi.stubGlobal('window', {});
    await expect(invokeHost('engine_state')).rejects.toBe('host is unavailable');
    expect(() => listenHost('menu:command', () => {})()).not.toThrow();
  });
});

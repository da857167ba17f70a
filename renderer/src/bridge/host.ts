import { hostIpc, testHost } from './env';

/**
 * Calls a native command. Rejections carry the host's plain message string unchanged.
 * With a test host present the call goes there, arguments exactly as given.
 */
export function invokeHost<T = unknown>(name: string, args?: object): Promise<T> {
  try {
    const test = testHost();
    if (test) return Promise.resolve(test.invoke(name, args)) as Promise<T>;
    const ipc = hostIpc();
    if (!ipc) return Promise.reject('host is unavailable');
    return Promise.resolve(ipc.invoke(name, args ?? {})) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to a host event; the callback gets the payload only. The returned function
 * stops deliveries at once, even while the host's registration is still in flight, and
 * unregisters once that registration has completed.
 */
export function listenHost<T = unknown>(event: string, cb: (payload: T) => void): () => void {
  const test = testHost();
  if (test) {
    try {
      const stop = test.listen(event, cb as (payload: unknown) => void);
      return typeof stop === 'function' ? stop : () => {};
    } catch {
      return () => {};
    }
  }
  const ipc = hostIpc();
  if (!ipc) return () => {};
  let stopped = false;
  let registration: Promise<number>;
  try {
    registration = Promise.resolve(
      ipc.listen(event, (payload) => {
        if (!stopped) cb(payload as T);
      }),
    );
  } catch (error) {
    registration = Promise.reject(error);
  }
  registration.catch(() => {});
  return () => {
    if (stopped) return;
    stopped = true;
    registration.then((id) => ipc.unlisten(event, id)).catch(() => {});
  };
}

/** Turns any rejection value into display text: an error's message, else its string form. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

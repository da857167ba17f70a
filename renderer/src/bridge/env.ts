// The one place that looks at the page's environment: which host (if any) is present and
// which platform the page runs on. Everything else asks this module.

export type Platform = 'darwin' | 'win32' | 'linux';

/** The webview host's IPC entry point, injected by the native shell at document start. */
export interface HostIpc {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

/** A test harness's stand-in for the host, placed before the front end loads. */
export interface TestHost {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
  platform?: string;
}

declare global {
  interface Window {
    __OSKEL_IPC__?: HostIpc;
    __OSKEL_TEST_HOST__?: TestHost;
    __OSKEL_TEST_PROBES__?: Record<string, Record<string, unknown> | undefined>;
  }
}

function win(): Window | undefined {
  return typeof window === 'undefined' ? undefined : window;
}

export function testHost(): TestHost | undefined {
  return win()?.__OSKEL_TEST_HOST__ ?? undefined;
}

/** A probe object a test placed for a view to publish internals into (absent outside tests). */
export function testProbe(name: string): Record<string, unknown> | undefined {
  return win()?.__OSKEL_TEST_PROBES__?.[name] ?? undefined;
}

export function hostIpc(): HostIpc | undefined {
  return win()?.__OSKEL_IPC__ ?? undefined;
}

const PLATFORMS: readonly string[] = ['darwin', 'win32', 'linux'];

export function detectPlatform(userAgent: string, testPlatform?: unknown): Platform {
  if (typeof testPlatform === 'string' && PLATFORMS.includes(testPlatform)) return testPlatform as Platform;
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac') || ua.includes('iphone') || ua.includes('ipad')) return 'darwin';
  if (ua.includes('win')) return 'win32';
  return 'linux';
}

// The bridge's SyncTeX functions: the native command reads the file next to the compiled PDF;
// decoding, reading and the lookup run in a worker (on this thread where workers are missing).
import { invokeHost } from '../host';
import { SyncTexCache, SYNCTEX_CACHE_SIZE, synctexKey, type SynctexFile, type SynctexQuery } from './cache';
import type { PdfLocation, SourceLocation } from './index';

type Answer = SourceLocation | PdfLocation;

let worker: Worker | null | undefined;
let nextId = 0;
type Reply = { id: number; result?: Answer; error?: string; resend?: boolean };
const waiting = new Map<number, { resolve: (r: Reply) => void; reject: (e: unknown) => void }>();
// The documents the worker was last sent, with their modification times: a query for one of
// them leaves the (large) file text out; the worker asks for it when it no longer holds it.
const sent = new Map<string, number>();
// Used when no worker can run (tests under Node, a page that refuses workers).
const local = new SyncTexCache();

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'synctex' });
  } catch {
    worker = null;
  }
  worker?.addEventListener('message', (event: MessageEvent<Reply>) => {
    const entry = waiting.get(event.data.id);
    waiting.delete(event.data.id);
    if (event.data.error !== undefined) entry?.reject(event.data.error);
    else entry?.resolve(event.data);
  });
  worker?.addEventListener('error', () => {
    // A worker that failed to load: this query and the next ones run here.
    worker = null;
    for (const entry of waiting.values()) entry.reject('the SyncTeX worker failed');
    waiting.clear();
  });
  return worker;
}

async function query(root: string, relPath: string, q: SynctexQuery): Promise<Answer> {
  const file = await invokeHost<SynctexFile | null>('project_read_synctex', { root, relPath });
  if (file == null) return { unmapped: true };
  const key = synctexKey(root, relPath);
  const w = startWorker();
  if (!w) return local.query(key, file, q);
  const post = (withText: boolean) =>
    new Promise<Reply>((resolve, reject) => {
      const id = ++nextId;
      waiting.set(id, { resolve, reject });
      w.postMessage({ id, key, mtimeMs: file.mtimeMs, gzBase64: withText ? file.gzBase64 : undefined, query: q });
    });
  try {
    let reply = await post(sent.get(key) !== file.mtimeMs);
    if (reply.resend) reply = await post(true);
    sent.delete(key);
    sent.set(key, file.mtimeMs);
    while (sent.size > SYNCTEX_CACHE_SIZE) sent.delete(sent.keys().next().value as string);
    return reply.result!;
  } catch {
    return local.query(key, file, q);
  }
}

/** Maps a point on a page of the compiled `relPath` (big points from the page's top-left) to a source line. */
export const synctexReverse = (root: string, relPath: string, page: number, x: number, y: number) =>
  query(root, relPath, { op: 'reverse', root, page, x, y }) as Promise<SourceLocation>;

/** Maps a source line to its place in the compiled `relPath`. */
export const synctexForward = (root: string, relPath: string, relFile: string, line: number) =>
  query(root, relPath, { op: 'forward', root, relFile, line }) as Promise<PdfLocation>;

/** For tests: the documents held by this thread's cache, least recently used first. */
export const localSynctexKeys = () => local.keys();

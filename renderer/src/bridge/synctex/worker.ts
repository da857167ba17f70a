// Decodes, reads and queries SyncTeX files away from the page's thread. One message per query:
// {id, key, mtimeMs, gzBase64?, query} in; {id, result}, {id, error} or, when the file text was
// left out and this worker does not hold that index, {id, resend: true} out.
import { SyncTexCache, type SynctexQuery } from './cache';

const cache = new SyncTexCache();

self.onmessage = (event: MessageEvent<{ id: number; key: string; mtimeMs: number; gzBase64?: string; query: SynctexQuery }>) => {
  const { id, key, mtimeMs, gzBase64, query } = event.data;
  if (gzBase64 === undefined && !cache.holds(key, mtimeMs)) {
    self.postMessage({ id, resend: true });
    return;
  }
  cache.query(key, { mtimeMs, gzBase64: gzBase64 ?? '' }, query).then(
    (result) => self.postMessage({ id, result }),
    (error: unknown) => self.postMessage({ id, error: String(error) }),
  );
};

// Decoded SyncTeX indexes, kept per compiled document while its file's modification time stays
// the same: the three most recently used, the least recently used dropped first.
import { base64ToBytes } from '../base64';
import { parseSyncTexBytes, synctexForwardLookup, synctexReverseLookup, type PdfLocation, type SourceLocation, type SyncTexIndex } from './index';

export const SYNCTEX_CACHE_SIZE = 3;

/** The reply of `project_read_synctex`: standard base64 of the gzip-compressed file. */
export interface SynctexFile {
  mtimeMs: number;
  gzBase64: string;
}

export type SynctexQuery =
  | { op: 'reverse'; root: string; page: number; x: number; y: number }
  | { op: 'forward'; root: string; relFile: string; line: number };

const fromBase64 = (text: string): Uint8Array<ArrayBuffer> => {
  const native = (Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array<ArrayBuffer> }).fromBase64;
  return native ? native(text) : base64ToBytes(text);
};

/** Decompresses and reads a SyncTeX reply; any failure gives null. */
export async function decodeSyncTex(file: SynctexFile): Promise<SyncTexIndex | null> {
  try {
    const stream = new Blob([fromBase64(file.gzBase64)]).stream().pipeThrough(new DecompressionStream('gzip'));
    return parseSyncTexBytes(new Uint8Array(await new Response(stream).arrayBuffer()));
  } catch {
    return null;
  }
}

export class SyncTexCache {
  // Least recently used first.
  private readonly held = new Map<string, { mtimeMs: number; index: Promise<SyncTexIndex | null> }>();

  /** The index of `key` for this reply: decoded once per modification time (a failure stays null until the file changes). */
  index(key: string, file: SynctexFile): Promise<SyncTexIndex | null> {
    const held = this.held.get(key);
    this.held.delete(key);
    if (held && held.mtimeMs === file.mtimeMs) {
      this.held.set(key, held);
      return held.index;
    }
    while (this.held.size >= SYNCTEX_CACHE_SIZE) this.held.delete(this.held.keys().next().value as string);
    const index = decodeSyncTex(file);
    this.held.set(key, { mtimeMs: file.mtimeMs, index });
    return index;
  }

  async query(key: string, file: SynctexFile, query: SynctexQuery): Promise<SourceLocation | PdfLocation> {
    const index = await this.index(key, file);
    return query.op === 'reverse' ? synctexReverseLookup(index, query.root, query.page, query.x, query.y) : synctexForwardLookup(index, query.root, query.relFile, query.line);
  }

  /** Whether the index of `key` for this modification time is held (a query then needs no file text). */
  holds(key: string, mtimeMs: number) {
    return this.held.get(key)?.mtimeMs === mtimeMs;
  }

  keys = () => [...this.held.keys()];
}

/** The cache key of a compiled document. */
export const synctexKey = (root: string, relPath: string) => `${root}\u0000${relPath}`;

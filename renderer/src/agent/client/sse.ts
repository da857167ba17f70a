// Server-sent event framing as the agent stream uses it: records end at the exact pair of
// line feeds; only "data:" lines carry the payload.
import { isSpace } from '../answer/markdown';

/** The JSON value of one record, or undefined when the record carries none or does not parse. */
export function parseRecord(record: string): unknown {
  // The usual record is one data line.
  if (record.startsWith('data:') && !record.includes('\n')) {
    let from = 5;
    while (from < record.length && isSpace(record.charCodeAt(from))) from++;
    try {
      return JSON.parse(record.slice(from)) as unknown;
    } catch {
      return undefined;
    }
  }
  const data: string[] = [];
  for (const line of record.split('\n')) {
    if (line.startsWith('data:')) data.push(line.slice(5).replace(/^\s+/, ''));
  }
  if (data.length === 0) return undefined;
  try {
    return JSON.parse(data.join('\n')) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * Cuts a byte stream into records. UTF-8 is decoded incrementally, so a character split
 * across chunks is decoded once both halves have arrived.
 */
export class RecordSplitter {
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';

  /** Feeds one chunk; returns the records completed by it, in order. */
  push(chunk: Uint8Array): string[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    return this.drain();
  }

  /** The end of the stream: what is left counts as one last record. */
  end(): string[] {
    this.buffer += this.decoder.decode();
    const records = this.drain();
    if (this.buffer !== '') records.push(this.buffer);
    this.buffer = '';
    return records;
  }

  private drain(): string[] {
    const records: string[] = [];
    let cut = this.buffer.indexOf('\n\n');
    let start = 0;
    while (cut !== -1) {
      records.push(this.buffer.slice(start, cut));
      start = cut + 2;
      cut = this.buffer.indexOf('\n\n', start);
    }
    if (start > 0) this.buffer = this.buffer.slice(start);
    return records;
  }
}

// Server-sent event framing as the agent stream uses it: records end at the exact pair of
// line feeds; only "data:" lines carry the payload.
import { isSpace } from '../answer/markdown';
import { validateEnvelope, type AgentEventEnvelope } from './events';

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
 * across chunks is decoded once both halves have arrived. A record is handed out as its bounds
 * in `text` (`next`), not as a string of its own: the usual record, a piece of answer text, is
 * then read without one (see TextRecordShape).
 */
export class RecordSplitter {
  private readonly decoder = new TextDecoder('utf-8');
  /** The decoded text that holds the record `next` found, from `from` to `to`. */
  text = '';
  from = 0;
  to = 0;
  /** Where the next record starts in `text`. */
  private at = 0;

  /** Feeds one chunk. */
  feed(chunk: Uint8Array): void {
    this.keep(this.decoder.decode(chunk, { stream: true }));
  }

  /** Finds the next record completed so far: false when there is none. */
  next(): boolean {
    const cut = this.text.indexOf('\n\n', this.at);
    if (cut === -1) return false;
    this.from = this.at;
    this.to = cut;
    this.at = cut + 2;
    return true;
  }

  /** The end of the stream: what is left after the records `next` found counts as one last record, or null. */
  rest(): string | null {
    this.keep(this.decoder.decode());
    const rest = this.text;
    this.text = '';
    return rest === '' ? null : rest;
  }

  private keep(decoded: string): void {
    this.text = this.at > 0 ? this.text.slice(this.at) + decoded : this.text + decoded;
    this.at = 0;
  }
}

const QUOTE = 0x22;
const CLOSE_BRACE = 0x7d;

/**
 * The shape of a turn's answer-text records, learnt from one that was parsed whole: everything
 * before the text's JSON string (the "data:" field, the conversation and turn, the event's kind)
 * and the two closing braces after it. A record of that shape is the same envelope with another
 * text, so only its string is parsed: a stream of an answer in thousands of small pieces is then
 * read without an object tree and a check of it per piece.
 */
export class TextRecordShape {
  private head: string | null = null;
  conversationId = '';
  turnId: string | undefined = undefined;

  /** Learns the shape of `record`, whose valid envelope is a "stream-message", when it is one the engine writes. */
  learn(record: string, envelope: AgentEventEnvelope): void {
    this.head = null;
    // One data line, as parseRecord reads it.
    if (!record.startsWith('data:') || !record.endsWith('}}') || record.includes('\n')) return;
    let from = 5;
    while (from < record.length && isSpace(record.charCodeAt(from))) from++;
    const { conversationId, turnId } = envelope;
    const id = JSON.stringify(conversationId);
    const turn = turnId === undefined ? null : JSON.stringify(turnId);
    // Compact JSON, or with a space after each colon and comma.
    for (const [colon, comma] of [
      [':', ','],
      [': ', ', '],
    ]) {
      const body = `{"conversationId"${colon}${id}${turn === null ? '' : `${comma}"turnId"${colon}${turn}`}${comma}"event"${colon}{"kind"${colon}"stream-message"${comma}"text"${colon}`;
      if (record.startsWith(body, from) && record.charCodeAt(from + body.length) === QUOTE) {
        this.head = record.slice(0, from) + body;
        this.conversationId = conversationId;
        this.turnId = turnId;
        return;
      }
    }
  }

  /** The answer text of the record from `from` to `to` in `text` when it has the learnt shape, else undefined. */
  textOf(text: string, from: number, to: number): string | undefined {
    const head = this.head;
    if (head === null) return undefined;
    const open = from + head.length;
    // The string, then the event's and the envelope's closing braces, and nothing else.
    const close = to - 3;
    if (close <= open || text.charCodeAt(open) !== QUOTE || text.charCodeAt(close) !== QUOTE) return undefined;
    if (text.charCodeAt(to - 1) !== CLOSE_BRACE || text.charCodeAt(to - 2) !== CLOSE_BRACE || !text.startsWith(head, from)) return undefined;
    let value: unknown;
    try {
      // Starting and ending with a quote, it parses only as one JSON string, which cannot hold a line break.
      value = JSON.parse(text.slice(open, close + 1));
    } catch {
      return undefined;
    }
    return typeof value === 'string' ? value : undefined;
  }
}

/**
 * What a turn's stream holds, in order: answer text (the pieces of consecutive answer-text
 * records of one turn, joined) and the other events, checked.
 */
export type StreamItem = { kind: 'text'; conversationId: string; turnId?: string; text: string } | { kind: 'event'; envelope: AgentEventEnvelope };

/**
 * Reads a turn's stream into StreamItems: records cut by RecordSplitter, answer text of the
 * learnt shape read from its string alone (TextRecordShape), every other record parsed whole
 * and checked, and those that carry no valid event left out. An answer in thousands of pieces
 * comes out as a few runs of text: where a worker reads the stream, that is all the page gets.
 */
export class RecordReader {
  private readonly splitter = new RecordSplitter();
  private readonly shape = new TextRecordShape();
  private items: StreamItem[] = [];
  private run: { conversationId: string; turnId?: string; parts: string[] } | null = null;

  /** Reads one chunk; `take` then gives what it completed. */
  feed(chunk: Uint8Array): void {
    const s = this.splitter;
    s.feed(chunk);
    while (s.next()) {
      const text = this.shape.textOf(s.text, s.from, s.to);
      if (text !== undefined) this.addText(this.shape.conversationId, this.shape.turnId, text);
      else this.addRecord(s.text.slice(s.from, s.to));
    }
  }

  /** The end of the stream: what follows the last complete record counts as one more. */
  end(): void {
    const rest = this.splitter.rest();
    if (rest !== null) this.addRecord(rest);
  }

  /** The items read since the last call, in order. */
  take(): StreamItem[] {
    this.closeRun();
    const items = this.items;
    this.items = [];
    return items;
  }

  private addText(conversationId: string, turnId: string | undefined, text: string): void {
    if (this.run && (this.run.conversationId !== conversationId || this.run.turnId !== turnId)) this.closeRun();
    this.run ??= { conversationId, turnId, parts: [] };
    this.run.parts.push(text);
  }

  private addRecord(record: string): void {
    const value = parseRecord(record);
    const envelope = value === undefined ? null : validateEnvelope(value);
    if (!envelope) return;
    if (envelope.event.kind === 'stream-message') {
      // A checked answer-text envelope is its ids and its text only.
      this.shape.learn(record, envelope);
      this.addText(envelope.conversationId, envelope.turnId, envelope.event.text);
      return;
    }
    this.closeRun();
    this.items.push({ kind: 'event', envelope });
  }

  private closeRun(): void {
    const run = this.run;
    if (!run) return;
    this.run = null;
    const item: StreamItem = { kind: 'text', conversationId: run.conversationId, text: run.parts.join('') };
    if (run.turnId !== undefined) item.turnId = run.turnId;
    this.items.push(item);
  }
}

/** The envelope a text item stands for. */
export function textEnvelope(item: { conversationId: string; turnId?: string; text: string }): AgentEventEnvelope {
  const envelope: AgentEventEnvelope = { conversationId: item.conversationId, event: { kind: 'stream-message', text: item.text } };
  if (item.turnId !== undefined) envelope.turnId = item.turnId;
  return envelope;
}

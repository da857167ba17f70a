// The team relay: a Worker whose rooms are Durable Objects, so rooms spread over the
// platform's machines and each keeps its document in its own storage.
//
// Clients connect over WebSocket to /parties/collab/<room>?t=<token>, as to the local
// relay (room-server.mjs). The first token heard for a room claims it, and the claim is
// stored with the room; a later connection with another token gets 403 before the upgrade.
// Messages a client splits into chunks ("y-pk-batch" markers around binary parts) are put
// back together before they are read. Every document update is stored as it happens, and
// the stored updates are folded into one copy of the document once they pile up.
import { routePartykitRequest } from 'partyserver';
import { YServer } from 'y-partyserver';
import * as Y from 'yjs';

const BATCH_SENTINEL = 'y-pk-batch';
const MAX_MESSAGE = 256 * 1024 * 1024;
const ROOM_PATH = /^\/parties\/([A-Za-z0-9_-]{1,64})\/([A-Za-z0-9._-]{1,128})$/;
// Stored values are kept under the storage's size limit per row.
const PART_BYTES = 512 * 1024;
// Stored updates folded into one copy of the document past this count.
const COMPACT_AFTER = 500;

export class Collab extends YServer {
  #batches = new Map();
  #seq = 0;
  #stored = 0;

  constructor(ctx, env) {
    super(ctx, env);
    this.sql`CREATE TABLE IF NOT EXISTS room_claim (id INTEGER PRIMARY KEY CHECK (id = 0), token TEXT NOT NULL)`;
    this.sql`CREATE TABLE IF NOT EXISTS room_updates (seq INTEGER NOT NULL, part INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (seq, part))`;
  }

  async fetch(request) {
    if (request.headers.get('Upgrade')?.toLowerCase() === 'websocket') {
      const url = new URL(request.url);
      const token = url.searchParams.get('t') ?? '';
      const [claim] = this.sql`SELECT token FROM room_claim WHERE id = 0`;
      if (!claim) this.sql`INSERT INTO room_claim (id, token) VALUES (0, ${token})`;
      else if (claim.token !== token) {
        record({ event: 'upgrade', path: url.pathname, room: roomOf(url), accepted: false, status: 403, reason: 'Forbidden' });
        return new Response('Forbidden', { status: 403 });
      }
      record({ event: 'upgrade', path: url.pathname, room: roomOf(url), accepted: true, status: 101 });
    }
    return super.fetch(request);
  }

  async onLoad() {
    const doc = new Y.Doc();
    let current = null;
    let parts = [];
    const apply = () => current !== null && Y.applyUpdate(doc, joinParts(parts));
    for (const row of this.sql`SELECT seq, part, data FROM room_updates ORDER BY seq, part`) {
      if (row.seq !== current) {
        apply();
        current = row.seq;
        parts = [];
      }
      parts.push(new Uint8Array(row.data));
    }
    apply();
    const [last] = this.sql`SELECT MAX(seq) AS seq, COUNT(DISTINCT seq) AS n FROM room_updates`;
    this.#seq = last?.seq ?? 0;
    this.#stored = last?.n ?? 0;
    return doc;
  }

  async onStart() {
    await super.onStart();
    // Registered after loading, so the stored updates are not stored again.
    this.document.on('update', (update) => this.#store(update));
  }

  #store(update) {
    if (this.#stored >= COMPACT_AFTER) {
      this.ctx.storage.transactionSync(() => {
        this.sql`DELETE FROM room_updates`;
        this.#seq = 0;
        this.#stored = 0;
        this.#insert(Y.encodeStateAsUpdate(this.document));
      });
      return;
    }
    this.#insert(update);
  }

  #insert(update) {
    const seq = ++this.#seq;
    this.#stored++;
    for (let part = 0, at = 0; at < update.length || part === 0; part++, at += PART_BYTES) {
      this.sql`INSERT INTO room_updates (seq, part, data) VALUES (${seq}, ${part}, ${update.slice(at, at + PART_BYTES).buffer})`;
    }
  }

  onMessage(conn, message) {
    if (typeof message === 'string') {
      if (!message.startsWith(`${BATCH_SENTINEL}#`)) return super.onMessage(conn, message);
      const marker = JSON.parse(message.slice(BATCH_SENTINEL.length + 1));
      if (marker.type === 'start') {
        if (!(marker.size > 0 && marker.size <= MAX_MESSAGE)) return refuse(conn, `batch of ${marker.size} bytes refused`);
        this.#batches.set(conn.id, { ...marker, parts: [], received: 0 });
      } else if (marker.type === 'end') {
        const batch = this.#batches.get(conn.id);
        this.#batches.delete(conn.id);
        if (!batch) return;
        const whole = joinParts(batch.parts);
        if (marker.id !== batch.id || batch.parts.length !== batch.count || whole.length !== batch.size) return refuse(conn, 'chunked message does not match its markers');
        super.onMessage(conn, whole);
      }
      return;
    }
    const batch = this.#batches.get(conn.id);
    if (!batch) return super.onMessage(conn, message);
    const bytes = toBytes(message);
    batch.received += bytes.length;
    if (batch.received > batch.size) return refuse(conn, 'chunked message longer than announced');
    batch.parts.push(bytes);
  }

  onClose(conn, code, reason, wasClean) {
    this.#batches.delete(conn.id);
    return super.onClose(conn, code, reason, wasClean);
  }

  onError(conn, error) {
    record({ event: 'connection-error', error: String(error?.message ?? error) });
  }
}

function roomOf(url) {
  return ROOM_PATH.exec(url.pathname)?.[2] ?? null;
}

function record(entry) {
  console.log(JSON.stringify({ time: new Date().toISOString(), ...entry }));
}

function refuse(conn, error) {
  record({ event: 'message-error', error });
  conn.close(1003, 'unreadable message');
}

function toBytes(message) {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
}

function joinParts(parts) {
  if (parts.length === 1) return parts[0];
  const whole = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

export default {
  async fetch(request, env) {
    const url = new URL(request.url);
    const upgrade = request.headers.get('Upgrade')?.toLowerCase() === 'websocket';
    if (!ROOM_PATH.test(url.pathname) || url.pathname.split('/')[2] !== 'collab') {
      if (upgrade) record({ event: 'upgrade', path: url.pathname, room: null, accepted: false, status: 404, reason: 'Not Found' });
      return new Response('Not Found', { status: 404 });
    }
    if (!upgrade) {
      return new Response('This is a room server: connect over WebSocket to /parties/collab/<room>.\n', { status: 426 });
    }
    return (await routePartykitRequest(request, env)) ?? new Response('Not Found', { status: 404 });
  },
};

#!/usr/bin/env node
// A room server for live sessions: relays Yjs documents between the participants of a room.
//
//   node tools/room-server/room-server.mjs [--host 127.0.0.1] [--port 1999] [--log FILE]
//
// Clients connect over WebSocket to /parties/<party>/<room>?t=<token>. The first token heard
// for a room claims it; a later connection with another token is refused. Each room keeps one
// document in memory (nothing is stored on disk): a client's first sync message is answered
// with the room's state, document updates go to every other connection, and awareness
// (presence) goes to every connection, the sender included, so each client keeps hearing
// something and does not drop the socket as silent. Messages a client splits into chunks
// ("y-pk-batch" markers around binary parts) are put back together before they are read.
// One line per upgrade (accepted or refused) goes to standard output and to --log.
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The front end's dependencies: one copy of yjs for the page and the server.
const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../../renderer/package.json'));
const { WebSocketServer } = require('ws');
const Y = require('yjs');
const syncProtocol = require('y-protocols/sync');
const awarenessProtocol = require('y-protocols/awareness');
const encoding = require('lib0/encoding');
const decoding = require('lib0/decoding');

const MESSAGE_SYNC = 0;
const MESSAGE_AWARENESS = 1;
const MESSAGE_QUERY_AWARENESS = 3;
const BATCH_SENTINEL = 'y-pk-batch';
const MAX_MESSAGE = 256 * 1024 * 1024;
const ROOM_PATH = /^\/parties\/([A-Za-z0-9_-]{1,64})\/([A-Za-z0-9._-]{1,128})$/;

function parseArgs(argv) {
  const options = { host: '127.0.0.1', port: 1999, log: null };
  for (let i = 0; i < argv.length; i++) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--host') options.host = value;
    else if (flag === '--port') options.port = Number(value);
    else if (flag === '--log') options.log = value;
    else if (flag === '--help') {
      console.log('usage: room-server.mjs [--host 127.0.0.1] [--port 1999] [--log FILE]');
      process.exit(0);
    } else {
      console.error(`unknown argument: ${flag}`);
      process.exit(2);
    }
    i++;
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    console.error('--port needs a number from 0 to 65535');
    process.exit(2);
  }
  return options;
}

class Room {
  constructor(name, token) {
    this.name = name;
    this.token = token;
    this.doc = new Y.Doc({ gc: true });
    this.awareness = new awarenessProtocol.Awareness(this.doc);
    this.awareness.setLocalState(null);
    // connection → awareness client ids it announced, dropped when it leaves.
    this.connections = new Map();
    this.doc.on('update', (update, origin) => {
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, MESSAGE_SYNC);
      syncProtocol.writeUpdate(encoder, update);
      const message = encoding.toUint8Array(encoder);
      for (const conn of this.connections.keys()) if (conn !== origin) send(conn, message);
    });
    this.awareness.on('update', ({ added, updated, removed }, origin) => {
      const changed = added.concat(updated, removed);
      const ids = this.connections.get(origin);
      if (ids) {
        for (const id of added) ids.add(id);
        for (const id of removed) ids.delete(id);
      }
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
      encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(this.awareness, changed));
      const message = encoding.toUint8Array(encoder);
      for (const conn of this.connections.keys()) send(conn, message);
    });
  }

  join(conn) {
    this.connections.set(conn, new Set());
    const sync = encoding.createEncoder();
    encoding.writeVarUint(sync, MESSAGE_SYNC);
    syncProtocol.writeSyncStep1(sync, this.doc);
    send(conn, encoding.toUint8Array(sync));
    const states = this.awareness.getStates();
    if (states.size > 0) {
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
      encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(this.awareness, [...states.keys()]));
      send(conn, encoding.toUint8Array(encoder));
    }
  }

  leave(conn) {
    const ids = this.connections.get(conn);
    this.connections.delete(conn);
    if (ids?.size) awarenessProtocol.removeAwarenessStates(this.awareness, [...ids], null);
  }

  read(conn, bytes) {
    const decoder = decoding.createDecoder(bytes);
    const encoder = encoding.createEncoder();
    const type = decoding.readVarUint(decoder);
    if (type === MESSAGE_SYNC) {
      encoding.writeVarUint(encoder, MESSAGE_SYNC);
      syncProtocol.readSyncMessage(decoder, encoder, this.doc, conn);
      if (encoding.length(encoder) > 1) send(conn, encoding.toUint8Array(encoder));
    } else if (type === MESSAGE_AWARENESS) {
      awarenessProtocol.applyAwarenessUpdate(this.awareness, decoding.readVarUint8Array(decoder), conn);
    } else if (type === MESSAGE_QUERY_AWARENESS) {
      encoding.writeVarUint(encoder, MESSAGE_AWARENESS);
      encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(this.awareness, [...this.awareness.getStates().keys()]));
      send(conn, encoding.toUint8Array(encoder));
    }
  }
}

function send(conn, message) {
  if (conn.readyState !== conn.OPEN) return;
  conn.send(message, (error) => error && conn.terminate());
}

// Chunked messages: "y-pk-batch#{id,type:start,size,count}", the binary parts, then the end marker.
function reassembler(deliver) {
  let batch = null;
  return (data, isBinary) => {
    if (!isBinary) {
      const text = data.toString();
      if (!text.startsWith(`${BATCH_SENTINEL}#`)) return;
      const marker = JSON.parse(text.slice(BATCH_SENTINEL.length + 1));
      if (marker.type === 'start') {
        if (!(marker.size > 0 && marker.size <= MAX_MESSAGE)) throw new Error(`batch of ${marker.size} bytes refused`);
        batch = { ...marker, parts: [], received: 0 };
      } else if (marker.type === 'end' && batch) {
        const whole = Buffer.concat(batch.parts);
        const ok = marker.id === batch.id && batch.parts.length === batch.count && whole.length === batch.size;
        batch = null;
        if (!ok) throw new Error('chunked message does not match its markers');
        deliver(new Uint8Array(whole.buffer, whole.byteOffset, whole.length));
      }
      return;
    }
    const bytes = Buffer.isBuffer(data) ? data : Buffer.concat(data);
    if (batch) {
      batch.received += bytes.length;
      if (batch.received > batch.size) throw new Error('chunked message longer than announced');
      batch.parts.push(bytes);
    } else {
      deliver(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length));
    }
  };
}

export function startRoomServer({ host = '127.0.0.1', port = 0, log = null } = {}) {
  const rooms = new Map();
  const record = (entry) => {
    const line = JSON.stringify({ time: new Date().toISOString(), ...entry });
    console.log(line);
    if (log) appendFileSync(log, `${line}\n`);
  };
  const http = createServer((req, res) => {
    res.writeHead(426, { 'Content-Type': 'text/plain' });
    res.end('This is a room server: connect over WebSocket to /parties/<party>/<room>.\n');
  });
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE });

  http.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://room');
    const match = ROOM_PATH.exec(url.pathname);
    const token = url.searchParams.get('t') ?? '';
    const refuse = (status, reason) => {
      record({ event: 'upgrade', path: url.pathname, room: match?.[2] ?? null, accepted: false, status, reason });
      socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (!match) return refuse(404, 'Not Found');
    const key = `${match[1]}/${match[2]}`;
    let room = rooms.get(key);
    if (room && room.token !== token) return refuse(403, 'Forbidden');
    if (!room) {
      room = new Room(key, token);
      rooms.set(key, room);
    }
    record({ event: 'upgrade', path: url.pathname, room: match[2], accepted: true, status: 101 });
    wss.handleUpgrade(req, socket, head, (conn) => {
      room.join(conn);
      const read = reassembler((bytes) => room.read(conn, bytes));
      conn.on('message', (data, isBinary) => {
        try {
          read(data, isBinary);
        } catch (error) {
          record({ event: 'message-error', room: match[2], error: String(error?.message ?? error) });
          conn.close(1003, 'unreadable message');
        }
      });
      conn.on('close', () => room.leave(conn));
      conn.on('error', () => conn.terminate());
    });
  });

  return new Promise((resolve, reject) => {
    http.once('error', reject);
    http.listen(port, host, () => {
      const address = http.address();
      resolve({
        port: address.port,
        rooms,
        close: () =>
          new Promise((done) => {
            for (const client of wss.clients) client.terminate();
            wss.close();
            http.close(() => done());
          }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const options = parseArgs(process.argv.slice(2));
  const server = await startRoomServer(options).catch((error) => {
    console.error(`room server could not listen on ${options.host}:${options.port}: ${error.message}`);
    process.exit(1);
  });
  console.log(`listening on ${options.host}:${server.port}`);
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

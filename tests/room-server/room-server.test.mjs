// Every room relay (the local one, and the team relay: the Worker under `wrangler dev`) as a
// child process on 127.0.0.1, spoken to by the same room provider the page uses (under Node,
// with ws as its WebSocket) and by raw sockets for the protocol's edges. The same tests run
// against each relay.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(ROOT, 'renderer/package.json'));
const WebSocket = require('ws');
const Y = require('yjs');
const Provider = require('y-partykit/provider').default;
const encoding = require('lib0/encoding');
const decoding = require('lib0/decoding');
const awarenessProtocol = require('y-protocols/awareness');
const { RELAYS } = await import('./roomServer.mjs');

const waitFor = async (predicate, what) => {
  for (let i = 0; i < 1200; i++) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
};

function participant(host, room, token, name) {
  const doc = new Y.Doc();
  const provider = new Provider(host, room, doc, { party: 'collab', params: { t: token }, WebSocketPolyfill: WebSocket, disableBc: true });
  provider.awareness.setLocalStateField('user', { name });
  let synced = false;
  provider.on('synced', (s) => (synced = s));
  const close = () => {
    provider.destroy();
    provider.awareness.destroy();
  };
  return { doc, provider, text: doc.getText('main'), synced: () => synced, close };
}

/** The HTTP status an upgrade to `path` gets ("open" when it is accepted). */
async function upgradeStatus(port, path) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  const status = await new Promise((r) => {
    ws.once('unexpected-response', (_req, res) => r(res.statusCode));
    ws.once('open', () => r('open'));
    ws.once('error', () => r('error'));
  });
  ws.terminate();
  return status;
}

/** A raw socket that records every binary message it hears. */
async function rawSocket(port, path) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  const heard = [];
  ws.on('message', (data, isBinary) => isBinary && heard.push(new Uint8Array(data)));
  await new Promise((r, reject) => {
    ws.once('open', r);
    ws.once('error', reject);
  });
  return { ws, heard };
}

for (const [kind, startRelay] of Object.entries(RELAYS)) describe(`${kind} relay`, () => {
  let server;
  before(async () => (server = await startRelay()));
  after(async () => server?.stop());

  it('syncs two participants of a room both ways and relays presence', async () => {
    const a = participant(server.host, 'kivo-room1', 'secret', 'Ada');
    const b = participant(server.host, 'kivo-room1', 'secret', 'Bob');
    try {
      await waitFor(() => a.synced() && b.synced(), 'both synced');
      a.text.insert(0, 'hello');
      await waitFor(() => b.text.toString() === 'hello', 'a → b');
      b.text.insert(5, ' world');
      await waitFor(() => a.text.toString() === 'hello world', 'b → a');
      const names = (p) => [...p.provider.awareness.getStates().values()].map((s) => s.user?.name).sort();
      await waitFor(() => names(a).length === 2 && names(b).length === 2, 'presence');
      assert.deepEqual(names(a), ['Ada', 'Bob']);
      const paths = server.upgrades().filter((u) => u.accepted).map((u) => u.path);
      assert.deepEqual(paths, ['/parties/collab/kivo-room1', '/parties/collab/kivo-room1']);
    } finally {
      a.close();
      b.close();
    }
  });

  it('answers a late joiner with the room’s state and drops a leaver’s presence', async () => {
    const a = participant(server.host, 'kivo-room2', 's', 'Ada');
    a.text.insert(0, 'written before anyone else came');
    await waitFor(a.synced, 'a synced');
    const b = participant(server.host, 'kivo-room2', 's', 'Bob');
    try {
      await waitFor(() => b.text.toString() === 'written before anyone else came', 'late join');
      await waitFor(() => a.provider.awareness.getStates().size === 2, 'a sees b');
      b.close();
      await waitFor(() => a.provider.awareness.getStates().size === 1, 'b gone');
    } finally {
      a.close();
    }
  });

  it('relays awareness back to its sender too, so a lone participant keeps hearing the server', async () => {
    const { ws, heard } = await rawSocket(server.port, '/parties/collab/kivo-alone?t=x');
    try {
      const doc = new Y.Doc();
      const awareness = new awarenessProtocol.Awareness(doc);
      awareness.setLocalStateField('user', { name: 'Solo' });
      const encoder = encoding.createEncoder();
      encoding.writeVarUint(encoder, 1);
      encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(awareness, [doc.clientID]));
      ws.send(encoding.toUint8Array(encoder));
      await waitFor(() => heard.some((m) => m[0] === 1), 'own awareness echoed');
      const echo = heard.find((m) => m[0] === 1);
      const decoder = decoding.createDecoder(echo);
      decoding.readVarUint(decoder);
      const other = new awarenessProtocol.Awareness(new Y.Doc());
      awarenessProtocol.applyAwarenessUpdate(other, decoding.readVarUint8Array(decoder), null);
      assert.equal(other.getStates().get(doc.clientID)?.user?.name, 'Solo');
      awareness.destroy();
      other.destroy();
    } finally {
      ws.close();
    }
  });

  it('syncs a 2 MB file sent in chunks, to a participant and to a late joiner', async () => {
    const a = participant(server.host, 'kivo-big', 'k', 'Ada');
    const b = participant(server.host, 'kivo-big', 'k', 'Bob');
    let c;
    try {
      await waitFor(() => a.synced() && b.synced(), 'both synced');
      const big = 'x'.repeat(2_000_000);
      const sent = [];
      const send = a.provider.ws.send.bind(a.provider.ws);
      a.provider.ws.send = (data) => (sent.push(typeof data === 'string' ? data : data.byteLength), send(data));
      a.text.insert(0, big);
      assert.ok(sent.some((m) => typeof m === 'string' && m.startsWith('y-pk-batch#')), 'the update went out in chunks');
      await waitFor(() => b.text.length === big.length, 'big update arrives');
      assert.equal(b.text.toString(), big);
      c = participant(server.host, 'kivo-big', 'k', 'Cyd');
      await waitFor(() => c.text.length === big.length, 'the late joiner gets it');
      b.text.insert(0, 'after ');
      await waitFor(() => a.text.toString().startsWith('after x') && c.text.toString().startsWith('after x'), 'the room still relays');
    } finally {
      a.close();
      b.close();
      c?.close();
    }
  });

  it('the first token claims a room; another token and other paths are refused and logged', async () => {
    const a = participant(server.host, 'kivo-claimed', 'first', 'Ada');
    try {
      await waitFor(a.synced, 'claimer synced');
      for (const path of ['/parties/collab/kivo-claimed?t=second', '/parties/collab/kivo-claimed', '/elsewhere/kivo-claimed?t=first', '/parties/collab/a%2Fb?t=x']) {
        const status = await upgradeStatus(server.port, path);
        assert.equal(status, path.startsWith('/parties/collab/kivo-claimed') ? 403 : 404, path);
      }
      const refusals = () => server.upgrades().filter((u) => !u.accepted);
      // The Worker's log lines reach its output a moment after the answers.
      await waitFor(() => refusals().length >= 4, 'the refusals logged');
      const refused = refusals().map((u) => [u.path, u.status]);
      assert.deepEqual(refused.slice(-4), [
        ['/parties/collab/kivo-claimed', 403],
        ['/parties/collab/kivo-claimed', 403],
        ['/elsewhere/kivo-claimed', 404],
        ['/parties/collab/a%2Fb', 404],
      ]);
    } finally {
      a.close();
    }
  });

  it('a participant that outlives a restart syncs its offline edits into the restarted relay', async () => {
    const a = participant(server.host, 'kivo-restart', 't', 'Ada');
    const b = participant(server.host, 'kivo-restart', 't', 'Bob');
    let c;
    try {
      await waitFor(() => a.synced() && b.synced(), 'both synced');
      a.text.insert(0, 'shared ');
      await waitFor(() => b.text.toString() === 'shared ', 'first sync');
      const restarted = server.restart();
      await waitFor(() => !a.synced() && !b.synced(), 'both lost the relay');
      a.text.insert(a.text.length, 'from a;');
      b.text.insert(0, 'from b;');
      await restarted;
      await waitFor(() => a.text.toString() === b.text.toString() && a.text.toString().includes('from a;') && a.text.toString().includes('from b;'), 'converged');
      assert.equal(a.text.toString(), 'from b;shared from a;');
      c = participant(server.host, 'kivo-restart', 't', 'Cyd');
      await waitFor(() => c.text.toString() === 'from b;shared from a;', 'a newcomer gets the refilled room');
    } finally {
      a.close();
      b.close();
      c?.close();
    }
  });

  it('a room everyone left survives a restart where the relay stores rooms, and is gone where it does not', async () => {
    const a = participant(server.host, 'kivo-kept', 'owner', 'Ada');
    await waitFor(() => a.synced(), 'a synced');
    // Many small updates, past the point where a relay that stores them folds them into one copy.
    const words = 'written, then everyone left'.split('');
    for (let i = 0; i < 30; i++) for (const ch of words) a.text.insert(a.text.length, ch);
    for (let i = 0; i < 29; i++) a.text.delete(0, words.length);
    assert.equal(a.text.toString(), 'written, then everyone left');
    // Once another participant holds all of a's edits, the relay has applied (and stored) them all.
    // The text alone does not tell: it also reads so after the first word was typed.
    const b = participant(server.host, 'kivo-kept', 'owner', 'Bob');
    await waitFor(() => Y.equalSnapshots(Y.snapshot(a.doc), Y.snapshot(b.doc)), 'the relay has every edit');
    assert.equal(b.text.toString(), 'written, then everyone left');
    await new Promise((r) => setTimeout(r, 300));
    a.close();
    b.close();
    await server.restart();
    const c = participant(server.host, 'kivo-kept', 'owner', 'Cyd');
    try {
      await waitFor(c.synced, 'the newcomer synced');
      const other = await upgradeStatus(server.port, '/parties/collab/kivo-kept?t=intruder');
      if (server.persists) {
        assert.equal(c.text.toString(), 'written, then everyone left');
        assert.equal(other, 403, 'the claim survived the restart');
      } else {
        assert.equal(c.text.toString(), '', 'the local relay keeps rooms in memory only');
        assert.equal(other, 403, 'the newcomer claimed the room again');
      }
    } finally {
      c.close();
    }
  });
});

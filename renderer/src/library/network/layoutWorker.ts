// The network's layout worker: one simulation at a time, positions sent back after every batch of ticks.
import { settleInBatches, simulate } from './layout';
import { packMotion, unpackNodes, type LayoutReply, type LayoutRequest } from './layoutMessages';

let stopSettling: (() => void) | null = null;

// The next batch runs on the next turn of the worker's loop, after any message waiting (a stop or
// a new graph). Not a zero timer: nested timers are held back to 4 ms each, idle time that adds up
// to seconds over a run of short batches.
const turns = new MessageChannel();
let turn: (() => void) | null = null;
turns.port1.onmessage = () => {
  const next = turn;
  turn = null;
  next?.();
};
const nextTurn = (next: () => void) => {
  turn = next;
  turns.port2.postMessage(null);
};

const post = (gen: number, nodes: Parameters<typeof packMotion>[0], settled: boolean) => {
  const reply: LayoutReply = { gen, motion: packMotion(nodes), settled };
  (self as unknown as Worker).postMessage(reply, [reply.motion.buffer]);
};

self.addEventListener('message', (event: MessageEvent<LayoutRequest>) => {
  const request = event.data;
  stopSettling?.();
  stopSettling = null;
  if (request.type !== 'start') return;
  const { nodes, links } = unpackNodes(request);
  const run = simulate(nodes, links, request.size, request.warm, false);
  // The first picture: after the cold start's ticks, or at once for a warm update.
  post(request.gen, nodes, false);
  stopSettling = settleInBatches(run, (settled) => post(request.gen, nodes, settled), nextTurn);
});

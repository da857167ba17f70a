// The network's layout worker: one simulation at a time, positions sent back after every batch of ticks.
import { nextTurn, seedMotion, settleInBatches, simulate } from './layout';
import { packMotion, unpackNodes, type LayoutReply, type LayoutRequest } from './layoutMessages';

let stopSettling: (() => void) | null = null;

const post = (gen: number, nodes: Parameters<typeof packMotion>[0], settled: boolean) => {
  const reply: LayoutReply = { gen, motion: packMotion(nodes), settled };
  (self as unknown as Worker).postMessage(reply, [reply.motion.buffer]);
};

self.addEventListener('message', (event: MessageEvent<LayoutRequest>) => {
  const request = event.data;
  stopSettling?.();
  stopSettling = null;
  if (request.type !== 'start') return;
  seedMotion(request.motion, request.size);
  const { nodes, links } = unpackNodes(request);
  const run = simulate(nodes, links, request.size, request.warm, false);
  // The first picture: after the cold start's ticks, or at once for a warm update.
  post(request.gen, nodes, false);
  stopSettling = settleInBatches(run, (settled) => post(request.gen, nodes, settled), nextTurn);
});

// The network's layout worker: one simulation at a time, positions sent back after every step.
import { simulate, type NetworkSimulation } from './layout';
import { packMotion, unpackNodes, type LayoutReply, type LayoutRequest } from './layoutMessages';

let simulation: NetworkSimulation | null = null;

const post = (gen: number, nodes: Parameters<typeof packMotion>[0], settled: boolean) => {
  const reply: LayoutReply = { gen, motion: packMotion(nodes), settled };
  (self as unknown as Worker).postMessage(reply, [reply.motion.buffer]);
};

self.addEventListener('message', (event: MessageEvent<LayoutRequest>) => {
  const request = event.data;
  simulation?.stop();
  simulation = null;
  if (request.type !== 'start') return;
  const { nodes, links } = unpackNodes(request);
  const run = simulate(nodes, links, request.size, request.warm, false);
  // The first picture: after the cold start's ticks, or at once for a warm update.
  post(request.gen, nodes, false);
  run.on('tick', () => post(request.gen, nodes, false)).on('end', () => post(request.gen, nodes, true));
  run.restart();
  simulation = run;
});

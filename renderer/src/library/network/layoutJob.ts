// What the layout worker does with a graph: seeds and simulates it to its end, with the first
// positions after a cold start's ticks (at once for a warm update) and then at a bounded rate.
import { seedMotion, settle, simulate } from './layout';
import { packMotion, unpackNodes, type LayoutReply, type LayoutRequest } from './layoutMessages';

export function runLayoutRequest(request: LayoutRequest, post: (reply: LayoutReply) => void, now?: () => number): void {
  seedMotion(request.motion, request.size);
  const { nodes, links } = unpackNodes(request);
  const run = simulate(nodes, links, request.size, request.warm, false);
  const send = (settled: boolean) => post({ gen: request.gen, motion: packMotion(nodes), settled });
  send(false);
  settle(run, send, now);
}

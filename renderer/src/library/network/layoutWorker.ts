// The network's layout worker: one graph at a time, laid out to its end (see `runLayoutRequest`).
// It never waits for a stop: the page ends the worker when it wants the layout stopped.
import { runLayoutRequest } from './layoutJob';
import type { LayoutReply, LayoutRequest } from './layoutMessages';

self.addEventListener('message', (event: MessageEvent<LayoutRequest>) => {
  runLayoutRequest(event.data, (reply: LayoutReply) => (self as unknown as Worker).postMessage(reply, [reply.motion.buffer]));
});

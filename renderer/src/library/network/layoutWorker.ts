// The network's layout worker: one graph at a time, laid out to its end (see `runLayoutRequest`).
// It never waits for a stop: the page ends the worker when it wants the layout stopped. Until its
// first graph comes it warms its code up.
import { runLayoutRequest, warmUpLayout } from './layoutJob';
import type { LayoutReply, LayoutRequest } from './layoutMessages';

let graphCame = false;
self.addEventListener('message', (event: MessageEvent<LayoutRequest>) => {
  graphCame = true;
  runLayoutRequest(event.data, (reply: LayoutReply) => (self as unknown as Worker).postMessage(reply, [reply.motion.buffer]));
});
warmUpLayout(
  () => graphCame,
  (next) => setTimeout(next, 0),
);

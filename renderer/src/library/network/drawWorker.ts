// The network's drawing worker: the page hands over its canvas and sends the graph, the view's
// state and the nodes' positions. The drawing library (most of a megabyte) is loaded only once the
// canvas gave a WebGL context: where workers have none (WebKitGTK), the page hears so at once and
// draws itself, instead of waiting for the library to load here first.
import { errorText } from '../../bridge/host';
import type { DrawReply, DrawRequest } from './drawMessages';
import { webgl2Context } from './webglContext';

const reply = (message: DrawReply) => (self as unknown as Worker).postMessage(message);

let handle: ((request: DrawRequest) => void) | null = null;
// What came before the drawing was ready, applied once it is.
const early: DrawRequest[] = [];

async function start(request: Extract<DrawRequest, { type: 'start' }>) {
  if (!webgl2Context(request.canvas)) {
    reply({ type: 'unavailable', reason: 'no WebGL 2 context in a worker' });
    return;
  }
  const { startDrawing } = await import('./workerDrawing');
  handle = await startDrawing(request, reply, early);
  early.length = 0;
}

self.addEventListener('message', (event: MessageEvent<DrawRequest>) => {
  const request = event.data;
  if (request.type === 'start') {
    start(request).catch((error: unknown) => {
      console.error('[network] the drawing could not start in its worker', error);
      reply({ type: 'failed', message: errorText(error) || 'The drawing could not start' });
    });
    return;
  }
  if (handle) handle(request);
  else early.push(request);
});

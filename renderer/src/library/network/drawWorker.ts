// The network's drawing worker: the page hands over its canvas and sends the graph, the view's
// state and the nodes' positions; the renderer, its context and every frame live here, so starting
// WebGL and drawing thousands of nodes never hold the page.
import { DOMAdapter, WebWorkerAdapter } from 'pixi.js';
import 'pixi.js/unsafe-eval';
import 'pixi.js/graphics';
import 'pixi.js/mesh';
import 'pixi.js/particle-container';
import 'pixi.js/text-bitmap';
import { errorText } from '../../bridge/host';
import { placeNodes, unpackGraph, type DrawReply, type DrawRequest } from './drawMessages';
import type { NetworkNode } from './graph';
import { startRenderer, webgl2Context } from './rendererStart';
import { createSceneCore, type SceneCore, type SceneState } from './sceneCore';

DOMAdapter.set(WebWorkerAdapter);

const reply = (message: DrawReply) => (self as unknown as Worker).postMessage(message);

let core: SceneCore | null = null;
let nodes: NetworkNode[] = [];
let state: SceneState | null = null;
let seq = 0;
// What came before the renderer was ready, applied once it is.
let pending: DrawRequest[] = [];

function apply(request: DrawRequest, scene: SceneCore) {
  switch (request.type) {
    case 'graph': {
      seq = request.seq;
      const graph = unpackGraph(request.graph);
      nodes = graph.nodes;
      scene.setGraph(graph.nodes, graph.links, request.colours);
      if (state) scene.setState(state);
      break;
    }
    case 'state': {
      seq = request.seq;
      if (request.positions) placeNodes(nodes, request.positions);
      const savedKeys = request.savedKeys ? new Set(request.savedKeys) : (state?.savedKeys ?? new Set<string>());
      state = { transform: request.transform, hover: request.hover, selected: request.selected, savedKeys };
      scene.setState(state);
      break;
    }
    case 'resize':
      scene.resize(request.width, request.height);
      break;
  }
}

async function start(request: Extract<DrawRequest, { type: 'start' }>) {
  if (!webgl2Context(request.canvas)) {
    reply({ type: 'unavailable', reason: 'no WebGL 2 context in a worker' });
    return;
  }
  const renderer = await startRenderer(request.canvas, { width: request.width, height: request.height, resolution: request.resolution });
  const scene = createSceneCore(renderer, request.colours, {
    repeatLastFrame: true,
    afterFrame: () => reply({ type: 'frame', seq, drawnFrames: scene.drawnFrames, complete: scene.complete }),
  });
  core = scene;
  for (const queued of pending) apply(queued, scene);
  pending = [];
  reply({ type: 'started' });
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
  if (core) apply(request, core);
  else pending.push(request);
});

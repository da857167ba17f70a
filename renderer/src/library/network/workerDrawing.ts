// The drawing in the drawing worker, loaded once the worker has a WebGL context: the renderer, its
// context and every frame live here, so starting WebGL and drawing thousands of nodes never hold
// the page.
import { DOMAdapter, WebWorkerAdapter } from 'pixi.js';
import 'pixi.js/unsafe-eval';
import 'pixi.js/graphics';
import 'pixi.js/mesh';
import 'pixi.js/particle-container';
import 'pixi.js/text-bitmap';
import { placeNodes, unpackGraph, type DrawReply, type DrawRequest } from './drawMessages';
import type { NetworkNode } from './graph';
import { startRenderer } from './rendererStart';
import { createSceneCore, type SceneCore, type SceneState } from './sceneCore';

DOMAdapter.set(WebWorkerAdapter);

let nodes: NetworkNode[] = [];
let state: SceneState | null = null;
let seq = 0;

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

/**
 * Starts the renderer on the start request's canvas, applies what came before it was ready
 * (`early`), says it started, and returns what applies each later request.
 */
export async function startDrawing(
  request: Extract<DrawRequest, { type: 'start' }>,
  reply: (message: DrawReply) => void,
  early: readonly DrawRequest[],
): Promise<(request: DrawRequest) => void> {
  const renderer = await startRenderer(request.canvas, { width: request.width, height: request.height, resolution: request.resolution });
  const scene: SceneCore = createSceneCore(renderer, request.colours, {
    repeatLastFrame: true,
    afterFrame: () => reply({ type: 'frame', seq, drawnFrames: scene.drawnFrames, complete: scene.complete }),
  });
  for (const queued of early) apply(queued, scene);
  reply({ type: 'started' });
  return (later) => apply(later, scene);
}

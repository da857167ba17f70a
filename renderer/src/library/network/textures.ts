// The network's few textures, drawn once with a 2D canvas: the disc every node shares, the soft
// link profile and the selection ring.
import { DOMAdapter, Texture, type ICanvas, type ICanvasRenderingContext2D } from 'pixi.js';

const DISC_SIZE = 64;
/** The disc's radius in its texture: a node of radius r shows it scaled by r / DISC_RADIUS. */
export const DISC_RADIUS = 31;
/** The selection ring is drawn this many times larger than shown, for clean edges. */
export const RING_SCALE = 4;

/** A 2D canvas of the environment the drawing runs in: the page's, or an offscreen one in a worker. */
function canvas2d(width: number, height: number): { canvas: ICanvas; ctx: ICanvasRenderingContext2D } {
  const canvas = DOMAdapter.get().createCanvas(width, height);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Cannot draw the network: no 2D canvas context');
  return { canvas, ctx };
}

export function discTexture(): Texture {
  const { canvas, ctx } = canvas2d(DISC_SIZE, DISC_SIZE);
  ctx.fillStyle = '#ffffff';
  ctx.beginPath();
  ctx.arc(DISC_SIZE / 2, DISC_SIZE / 2, DISC_RADIUS, 0, Math.PI * 2);
  ctx.fill();
  return Texture.from(canvas);
}

/** Opaque along the middle of a link, fading to nothing at its two long edges. */
export function linkTexture(): Texture {
  const { canvas, ctx } = canvas2d(4, 16);
  const gradient = ctx.createLinearGradient(0, 0, 0, 16);
  gradient.addColorStop(0, 'rgba(255,255,255,0)');
  gradient.addColorStop(0.3, 'rgba(255,255,255,1)');
  gradient.addColorStop(0.7, 'rgba(255,255,255,1)');
  gradient.addColorStop(1, 'rgba(255,255,255,0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, 4, 16);
  return Texture.from(canvas);
}

/** The selection ring around a disc of radius `r`, drawn `RING_SCALE` times larger than shown. */
export function ringTexture(r: number, colour: number): Texture {
  const outer = Math.ceil((r + 4) * RING_SCALE);
  const { canvas, ctx } = canvas2d(outer * 2, outer * 2);
  ctx.strokeStyle = `#${colour.toString(16).padStart(6, '0')}`;
  ctx.lineWidth = 1.6 * RING_SCALE;
  ctx.beginPath();
  ctx.arc(outer, outer, (r + 2.5) * RING_SCALE, 0, Math.PI * 2);
  ctx.stroke();
  return Texture.from(canvas);
}

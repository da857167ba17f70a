// The view's WebGL 2 context, apart from the drawing library: the drawing worker asks for it before
// loading the library, which it needs only where it can draw.

/**
 * No multisampling: with a software rasteriser a multisampled drawing buffer the size of the view
 * holds the page for about half a second when it is made, and costs every frame after. Discs and
 * links carry their own soft edges instead. No depth buffer either: nothing drawn is depth-tested,
 * and one the view's size is made again each time the drawing buffer grows.
 */
const CONTEXT_ATTRIBUTES: WebGLContextAttributes = { alpha: true, premultipliedAlpha: true, antialias: false, depth: false, stencil: true, powerPreference: 'default' };

/** The view's WebGL 2 context on `canvas` (the same one on every call), or null where there is none. */
export function webgl2Context(canvas: HTMLCanvasElement | OffscreenCanvas): WebGL2RenderingContext | null {
  return canvas.getContext('webgl2', CONTEXT_ATTRIBUTES) as WebGL2RenderingContext | null;
}

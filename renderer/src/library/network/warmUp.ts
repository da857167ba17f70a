// Each shader and texture is first used in a frame of its own, off the visible area, before the
// network is drawn: a first use compiles or uploads, which holds the page. The label font is made
// ready a piece a frame: its glyphs drawn, each of its pages uploaded, each page's mipmaps made,
// then its first drawing; no label made later waits for any of it.
import { BitmapFontManager, Container, Mesh, type MeshGeometry, Particle, ParticleContainer, Sprite, WebGLRenderer, type Renderer, type TextStyle, type Texture, type TextureSource } from 'pixi.js';
import type { NetworkNode } from './graph';
import { glyphGeometry, glyphMesh, layLabel, placeRun } from './labelGeometry';
import { linkGeometry } from './linkGeometry';

/** The characters a title is mostly made of, drawn into the label font before any label is made. */
const LABEL_WARM_CHARS = ['abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', '0123456789 .,:;-–()…\'"?&/'];

const PROBE_NODE: NetworkNode = { id: '', label: '', kind: 'paper', degree: 0, venueType: 'unknown', x: 0, y: 0 };

/** A line of text as the labels draw it: its glyphs in a mesh per font page, whose geometries go in `made`. */
function labelProbe(text: string, style: TextStyle, made: MeshGeometry[]): Container {
  const label = new Container();
  for (const run of layLabel(text, style)) {
    const geometry = glyphGeometry(run.quads.length / 4);
    geometry.uvs.set(run.uvs);
    placeRun(geometry.positions, 0, run.quads, PROBE_NODE, 1, true);
    made.push(geometry);
    // The colour is a uniform: any will do.
    label.addChild(glyphMesh(geometry, run.source, style, 0xffffff));
  }
  return label;
}

export interface WarmUpPieces {
  disc: Texture;
  link: Texture;
  /** Read when the font is filled: the graph may have changed the style by then. */
  labelStyle: () => TextStyle;
}

/** The texture system's mipmap maker, which the library calls right after each upload. */
interface MipmapMaker {
  onUpdateMipmaps(source: TextureSource, bind?: boolean): void;
}

/**
 * Holds back the mipmaps of textures uploaded meanwhile, to be made by `make` one at a time. A
 * font page's upload and its mipmaps cost tens of milliseconds each with a software rasteriser,
 * and the library makes both in one call. Null where the renderer is not WebGL's.
 */
function holdMipmaps(renderer: Renderer): { held: TextureSource[]; make(source: TextureSource): void; release(drop: boolean): void } | null {
  if (!(renderer instanceof WebGLRenderer)) return null;
  const maker = renderer.texture as unknown as MipmapMaker;
  const own = maker.onUpdateMipmaps.bind(maker);
  const held: TextureSource[] = [];
  let holding = true;
  // Left in place once released (a texture's listener may be bound to it): it then makes them at once.
  maker.onUpdateMipmaps = (source, bind) => {
    if (!holding) own(source, bind);
    else if (!held.includes(source)) held.push(source);
  };
  return {
    held,
    make(source) {
      const at = held.indexOf(source);
      if (at >= 0) held.splice(at, 1);
      if (!source.destroyed) own(source, true);
    },
    /** From now on mipmaps are made at once; those still held are made too unless `drop`. */
    release(drop: boolean) {
      holding = false;
      for (const source of held.splice(0)) if (!drop && !source.destroyed) own(source, true);
    },
  };
}

/**
 * Runs each step in an animation frame of its own; resolves true when all ran, false when
 * `stopped` turned true on the way (the stage is then the caller's to destroy).
 */
export async function warmUp(renderer: Renderer, stage: Container, pieces: WarmUpPieces, stopped: () => boolean): Promise<boolean> {
  const probe = new Container();
  probe.position.set(-1e5, -1e5);
  stage.addChild(probe);
  const mipmaps = holdMipmaps(renderer);
  const labelGeometries: MeshGeometry[] = [];
  const step = async (run: () => void) => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (stopped()) return false;
    run();
    return true;
  };
  const draw = (make: () => Container) =>
    step(() => {
      probe.addChild(make());
      renderer.render(stage);
    });
  try {
    const drawn =
      (await draw(() => new Sprite(pieces.disc))) &&
      (await draw(() => new ParticleContainer({ texture: pieces.disc, particles: [new Particle(pieces.disc)] }))) &&
      (await draw(() => new Mesh({ geometry: linkGeometry(1), texture: pieces.link })));
    if (!drawn) return false;
    for (const chars of LABEL_WARM_CHARS) if (!(await step(() => BitmapFontManager.getFont(chars, pieces.labelStyle())))) return false;
    const font = BitmapFontManager.getFont('', pieces.labelStyle());
    for (const page of font.pages) if (!(await step(() => renderer.texture.initSource(page.texture.source)))) return false;
    if (mipmaps) for (const source of [...mipmaps.held]) if (!(await step(() => mipmaps.make(source)))) return false;
    // A mipmapped texture is sampled by code of its own, made at its first drawing; a first label
    // is laid out and placed by code not run before: a line a frame.
    for (const chars of LABEL_WARM_CHARS) if (!(await draw(() => labelProbe(chars, pieces.labelStyle(), labelGeometries)))) return false;
    stage.removeChild(probe);
    probe.destroy({ children: true });
    return true;
  } finally {
    // A mesh leaves its geometry to whoever made it.
    for (const geometry of labelGeometries) geometry.destroy();
    // Once stopped the renderer is being destroyed: nothing more is made with it.
    mipmaps?.release(stopped());
  }
}

// Each shader and texture is first used in a frame of its own, off the visible area, before the
// network is drawn: a first use compiles or uploads, which holds the page. The label font is made
// ready a piece a frame: its glyphs drawn, each of its pages uploaded, then its first drawing; no
// label made later waits for any of it.
import { BitmapFontManager, Container, Mesh, type MeshGeometry, Particle, ParticleContainer, Sprite, type Renderer, type TextStyle, type Texture } from 'pixi.js';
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

/**
 * Runs each step in an animation frame of its own; resolves true when all ran, false when
 * `stopped` turned true on the way (the stage is then the caller's to destroy).
 */
export async function warmUp(renderer: Renderer, stage: Container, pieces: WarmUpPieces, stopped: () => boolean): Promise<boolean> {
  const probe = new Container();
  probe.position.set(-1e5, -1e5);
  stage.addChild(probe);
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
    // A first label is laid out and placed by code not run before: a line a frame.
    for (const chars of LABEL_WARM_CHARS) if (!(await draw(() => labelProbe(chars, pieces.labelStyle(), labelGeometries)))) return false;
    stage.removeChild(probe);
    probe.destroy({ children: true });
    return true;
  } finally {
    // A mesh leaves its geometry to whoever made it.
    for (const geometry of labelGeometries) geometry.destroy();
  }
}

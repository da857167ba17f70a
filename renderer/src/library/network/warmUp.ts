// Each shader, texture and the label font are first used in a frame of their own, off the visible
// area, before the network is drawn: a first use compiles or uploads, which holds the page.
import { BitmapText, Container, Mesh, Particle, ParticleContainer, Sprite, type Renderer, type TextStyle, type Texture } from 'pixi.js';
import { linkGeometry } from './linkGeometry';

/** The characters a title is mostly made of, drawn into the label font before any label is made. */
const LABEL_WARM_CHARS = ['abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', '0123456789 .,:;-–()…\'"?&/'];

export interface WarmUpPieces {
  disc: Texture;
  link: Texture;
  /** Read when the font is filled: the graph may have changed the style by then. */
  labelStyle: () => TextStyle;
}

/**
 * Draws each piece once in `stage`, one animation frame apiece; resolves true when all were drawn,
 * false when `stopped` turned true on the way (the stage is then the caller's to destroy).
 */
export async function warmUp(renderer: Renderer, stage: Container, pieces: WarmUpPieces, stopped: () => boolean): Promise<boolean> {
  const probe = new Container();
  probe.position.set(-1e5, -1e5);
  stage.addChild(probe);
  const steps: (() => void)[] = [
    () => probe.addChild(new Sprite(pieces.disc)),
    () => probe.addChild(new ParticleContainer({ texture: pieces.disc, particles: [new Particle(pieces.disc)] })),
    () => probe.addChild(new Mesh({ geometry: linkGeometry(1), texture: pieces.link })),
    ...LABEL_WARM_CHARS.map((chars) => () => probe.addChild(new BitmapText({ text: chars, style: pieces.labelStyle() }))),
  ];
  for (const step of steps) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (stopped()) return false;
    step();
    renderer.render(stage);
  }
  stage.removeChild(probe);
  probe.destroy({ children: true });
  return true;
}

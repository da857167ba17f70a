// The links as drawn: one mesh for all of them, and one over it for those around a hovered node.
import { Mesh, type Texture } from 'pixi.js';
import type { NetworkColours } from './colours';
import type { NetworkLink } from './graph';
import { linkGeometry, linkQuads } from './linkGeometry';

/** Links are quads this wide (world units), soft at their long edges: the context has no multisampling. */
const LINK_HALF_WIDTH = 0.8;
const HOVER_LINK_HALF_WIDTH = 1.2;

export interface LinkLayer {
  /** The links, then those around the hovered node over them. */
  readonly views: readonly [Mesh, Mesh];
  readonly links: readonly NetworkLink[];
  setLinks(links: NetworkLink[]): void;
  /** Moves every link to its nodes' places; those touching `hover` go over the others, in the accent. */
  draw(hover: string | null, colours: NetworkColours): void;
  /** Frees the geometries; the meshes go with the stage they are in. */
  destroy(): void;
}

export function createLinkLayer(texture: Texture): LinkLayer {
  let links: NetworkLink[] = [];
  let linkMeshGeometry = linkGeometry(0);
  const linkMesh = new Mesh({ geometry: linkMeshGeometry, texture });
  let hoverGeometry = linkGeometry(0);
  const hoverMesh = new Mesh({ geometry: hoverGeometry, texture });
  hoverMesh.visible = false;

  return {
    views: [linkMesh, hoverMesh],
    get links() {
      return links;
    },
    setLinks(next) {
      links = next;
      linkMeshGeometry.destroy();
      linkMeshGeometry = linkGeometry(links.length);
      linkMesh.geometry = linkMeshGeometry;
    },
    draw(hover, colours) {
      const touches = (l: NetworkLink) => hover !== null && (l.source.id === hover || l.target.id === hover);
      const drawn = linkQuads(links, touches, LINK_HALF_WIDTH, linkMeshGeometry.positions);
      linkMeshGeometry.getBuffer('aPosition').update();
      linkMesh.tint = colours.link;
      linkMesh.alpha = hover !== null ? 0.08 : 0.4;
      linkMesh.visible = drawn > 0;
      const hovered = links.length - drawn;
      hoverMesh.visible = hovered > 0;
      if (hovered === 0) return;
      if (hoverGeometry.positions.length < hovered * 8) {
        hoverGeometry.destroy();
        hoverGeometry = linkGeometry(hovered);
        hoverMesh.geometry = hoverGeometry;
      }
      linkQuads(links, (l) => !touches(l), HOVER_LINK_HALF_WIDTH, hoverGeometry.positions);
      hoverGeometry.getBuffer('aPosition').update();
      hoverMesh.tint = colours.accent;
      hoverMesh.alpha = 0.85;
    },
    destroy() {
      linkMeshGeometry.destroy();
      hoverGeometry.destroy();
    },
  };
}

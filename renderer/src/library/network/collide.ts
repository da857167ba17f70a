// The layout's collision force: d3-force's rule (each pair of overlapping nodes pushed apart along
// the line between their next positions, in proportion to the other's squared radius, strength 1,
// one pass a tick), with the neighbours found in a grid instead of a quadtree. d3's own walks the
// quadtree through closures for every node; with thousands of nodes that costs as much as half the
// many-body force, and the grid a small part of it.
import type { Force } from 'd3-force';

interface Body {
  index?: number;
  x?: number;
  y?: number;
  vx?: number;
  vy?: number;
}

/** Cells no more than this many per node, however far apart the nodes are. */
const CELLS_PER_NODE = 4;

export function gridCollide<N extends Body>(radius: (node: N) => number): Force<N, never> {
  let nodes: N[] = [];
  let radii = new Float64Array(0);
  let maxRadius = 0;
  let random: () => number = Math.random;
  // Each node's cell, and the nodes of a cell as a linked list: its first in `head`, the next in `next`.
  let cellX = new Int32Array(0);
  let cellY = new Int32Array(0);
  let next = new Int32Array(0);
  let head = new Int32Array(0);
  // A nudge for two nodes at the same place, as d3 gives them.
  const jiggle = () => (random() - 0.5) * 1e-6;

  function force() {
    const n = nodes.length;
    if (n === 0) return;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < n; i++) {
      const d = nodes[i];
      const x = (d.x as number) + (d.vx as number);
      const y = (d.y as number) + (d.vy as number);
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
    if (!Number.isFinite(x1 - x0) || !Number.isFinite(y1 - y0)) return;
    // Two nodes can touch only from the same or a neighbouring cell.
    let size = Math.max(2 * maxRadius, 1e-9);
    while (((x1 - x0) / size + 1) * ((y1 - y0) / size + 1) > CELLS_PER_NODE * n + 16) size *= 2;
    const cols = Math.floor((x1 - x0) / size) + 1;
    const rows = Math.floor((y1 - y0) / size) + 1;
    if (head.length < cols * rows) head = new Int32Array(cols * rows);
    head.fill(-1, 0, cols * rows);
    for (let i = n - 1; i >= 0; i--) {
      const d = nodes[i];
      const cx = Math.floor(((d.x as number) + (d.vx as number) - x0) / size);
      const cy = Math.floor(((d.y as number) + (d.vy as number) - y0) / size);
      // A node without a place touches none (d3 leaves it out of its quadtree).
      if (!(cx >= 0 && cy >= 0)) {
        cellX[i] = -1;
        continue;
      }
      cellX[i] = cx;
      cellY[i] = cy;
      next[i] = head[cx + cy * cols];
      head[cx + cy * cols] = i;
    }
    for (let i = 0; i < n; i++) {
      if (cellX[i] < 0) continue;
      const node = nodes[i];
      const ri = radii[i];
      const ri2 = ri * ri;
      const xi = (node.x as number) + (node.vx as number);
      const yi = (node.y as number) + (node.vy as number);
      const cx = cellX[i];
      const cy = cellY[i];
      const gy1 = Math.min(rows - 1, cy + 1);
      const gx1 = Math.min(cols - 1, cx + 1);
      for (let gy = Math.max(0, cy - 1); gy <= gy1; gy++) {
        for (let gx = Math.max(0, cx - 1); gx <= gx1; gx++) {
          for (let j = head[gx + gy * cols]; j !== -1; j = next[j]) {
            // Each pair once, from its first node.
            if (j <= i) continue;
            const data = nodes[j];
            let rj = radii[j];
            let r = ri + rj;
            let x = xi - (data.x as number) - (data.vx as number);
            let y = yi - (data.y as number) - (data.vy as number);
            let l = x * x + y * y;
            if (l >= r * r) continue;
            if (x === 0) (x = jiggle()), (l += x * x);
            if (y === 0) (y = jiggle()), (l += y * y);
            l = Math.sqrt(l);
            l = (r - l) / l;
            rj *= rj;
            r = rj / (ri2 + rj);
            x *= l;
            y *= l;
            (node.vx as number) += x * r;
            (node.vy as number) += y * r;
            (data.vx as number) -= x * (1 - r);
            (data.vy as number) -= y * (1 - r);
          }
        }
      }
    }
  }

  force.initialize = (initial: N[], source: () => number) => {
    nodes = initial;
    random = source;
    const n = nodes.length;
    radii = new Float64Array(n);
    maxRadius = 0;
    for (let i = 0; i < n; i++) {
      radii[i] = +radius(nodes[i]);
      if (radii[i] > maxRadius) maxRadius = radii[i];
    }
    cellX = new Int32Array(n);
    cellY = new Int32Array(n);
    next = new Int32Array(n);
  };
  return force;
}

// The layout's forces over flat arrays, for the layout worker: the same link, many-body, centring
// and collision forces and the same alpha rule as the d3-force simulation of `simulate`, step for
// step, without node objects or a tree of objects made each tick. Both trees (the many-body force's
// Barnes–Hut tree and the collisions') are d3's quadtree, in typed arrays kept from tick to tick;
// a square wholly beyond the many-body force's reach is not opened.
import { nodeRadius } from './graph';

export const LINK_DISTANCE = 60;
export const LINK_STRENGTH = 0.35;
export const CHARGE_STRENGTH = -170;
export const CHARGE_DISTANCE_MAX = 360;
export const COLLIDE_PADDING = 4;
export const VELOCITY_DECAY = 0.55;
// d3-force's defaults.
const THETA2 = 0.81;
const DISTANCE_MIN2 = 1;
const ALPHA_MIN = 0.001;
const ALPHA_DECAY = 1 - Math.pow(ALPHA_MIN, 1 / 300);

/** d3-force's random source (a fixed-seed LCG), for the nudges that part coincident nodes. */
function lcg(): () => number {
  let s = 1;
  return () => (s = (1664525 * s + 1013904223) % 4294967296) / 4294967296;
}

export interface ForceInput {
  /** 1 for a paper, 0 for a cited work. */
  kinds: Uint8Array;
  degrees: Float64Array;
  /** Source and target index of each link. */
  links: Uint32Array;
  /** x, y, vx, vy of each node, all finite (seeded). */
  motion: Float64Array;
  /** Where the centring force pulls the nodes' mean. */
  centre: { x: number; y: number };
}

export class ForceLayout {
  readonly n: number;
  readonly x: Float64Array;
  readonly y: Float64Array;
  readonly vx: Float64Array;
  readonly vy: Float64Array;
  private currentAlpha = 1;
  private readonly random = lcg();
  private readonly cx: number;
  private readonly cy: number;
  // Links.
  private readonly sources: Uint32Array;
  private readonly targets: Uint32Array;
  private readonly bias: Float64Array;
  // Collision radii.
  private readonly radii: Float64Array;
  // The many-body tree, grown as needed and kept from tick to tick.
  private quadCap: number;
  private child: Int32Array;
  private point: Int32Array;
  private value: Float64Array;
  private qx: Float64Array;
  private qy: Float64Array;
  private quads = 0;
  private readonly next: Int32Array;
  private stack: Float64Array = new Float64Array(4 * 256);
  // Next positions, which the collisions' tree holds.
  private readonly px: Float64Array;
  private readonly py: Float64Array;

  constructor(input: ForceInput) {
    const n = (this.n = input.kinds.length);
    this.x = new Float64Array(n);
    this.y = new Float64Array(n);
    this.vx = new Float64Array(n);
    this.vy = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      let [x, y, vx, vy] = input.motion.subarray(4 * i, 4 * i + 4);
      // Unseeded: d3's own start, on its spiral around the origin, at rest. A position that is not a
      // number would stall the trees below.
      if (!Number.isFinite(x) || !Number.isFinite(y)) {
        const radius = 10 * Math.sqrt(0.5 + i);
        x = radius * Math.cos(i * Math.PI * (3 - Math.sqrt(5)));
        y = radius * Math.sin(i * Math.PI * (3 - Math.sqrt(5)));
      }
      if (!Number.isFinite(vx) || !Number.isFinite(vy)) vx = vy = 0;
      this.x[i] = x;
      this.y[i] = y;
      this.vx[i] = vx;
      this.vy[i] = vy;
    }
    this.cx = input.centre.x;
    this.cy = input.centre.y;

    const m = input.links.length >> 1;
    this.sources = new Uint32Array(m);
    this.targets = new Uint32Array(m);
    this.bias = new Float64Array(m);
    const count = new Float64Array(n);
    for (let i = 0; i < m; i++) {
      this.sources[i] = input.links[2 * i];
      this.targets[i] = input.links[2 * i + 1];
      count[this.sources[i]]++;
      count[this.targets[i]]++;
    }
    for (let i = 0; i < m; i++) {
      const s = count[this.sources[i]];
      this.bias[i] = s / (s + count[this.targets[i]]);
    }

    this.radii = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      this.radii[i] = nodeRadius({ kind: input.kinds[i] ? 'paper' : 'cited', degree: input.degrees[i] }) + COLLIDE_PADDING;
    }

    this.quadCap = Math.max(16, 2 * n);
    this.child = new Int32Array(4 * this.quadCap);
    this.point = new Int32Array(this.quadCap);
    this.value = new Float64Array(this.quadCap);
    this.qx = new Float64Array(this.quadCap);
    this.qy = new Float64Array(this.quadCap);
    this.next = new Int32Array(n);

    this.px = new Float64Array(n);
    this.py = new Float64Array(n);
  }

  alpha(): number {
    return this.currentAlpha;
  }

  setAlpha(alpha: number): this {
    this.currentAlpha = alpha;
    return this;
  }

  alphaMin(): number {
    return ALPHA_MIN;
  }

  alphaDecay(): number {
    return ALPHA_DECAY;
  }

  tick(iterations = 1): this {
    const keep = 1 - VELOCITY_DECAY;
    for (let k = 0; k < iterations; k++) {
      this.currentAlpha += (0 - this.currentAlpha) * ALPHA_DECAY;
      const alpha = this.currentAlpha;
      // d3's order: the forces as the simulation names them.
      this.link(alpha);
      this.charge(alpha);
      this.centre();
      this.collide();
      const { x, y, vx, vy } = this;
      for (let i = 0; i < this.n; i++) {
        x[i] += vx[i] *= keep;
        y[i] += vy[i] *= keep;
      }
    }
    return this;
  }

  /** x, y, vx, vy of each node, in a buffer of its own (to be handed over to another thread). */
  motion(): Float64Array {
    const motion = new Float64Array(this.n * 4);
    for (let i = 0; i < this.n; i++) {
      motion[4 * i] = this.x[i];
      motion[4 * i + 1] = this.y[i];
      motion[4 * i + 2] = this.vx[i];
      motion[4 * i + 3] = this.vy[i];
    }
    return motion;
  }

  private jiggle(): number {
    return (this.random() - 0.5) * 1e-6;
  }

  link(alpha: number): void {
    const { x, y, vx, vy, sources, targets, bias } = this;
    for (let i = 0; i < sources.length; i++) {
      const s = sources[i];
      const t = targets[i];
      let dx = x[t] + vx[t] - x[s] - vx[s] || this.jiggle();
      let dy = y[t] + vy[t] - y[s] - vy[s] || this.jiggle();
      let l = Math.sqrt(dx * dx + dy * dy);
      l = ((l - LINK_DISTANCE) / l) * alpha * LINK_STRENGTH;
      dx *= l;
      dy *= l;
      const b = bias[i];
      vx[t] -= dx * b;
      vy[t] -= dy * b;
      vx[s] += dx * (1 - b);
      vy[s] += dy * (1 - b);
    }
  }

  centre(): void {
    const { x, y, n } = this;
    if (n === 0) return;
    let sx = 0;
    let sy = 0;
    for (let i = 0; i < n; i++) {
      sx += x[i];
      sy += y[i];
    }
    sx = sx / n - this.cx;
    sy = sy / n - this.cy;
    for (let i = 0; i < n; i++) {
      x[i] -= sx;
      y[i] -= sy;
    }
  }

  private newQuad(leafPoint: number): number {
    if (this.quads === this.quadCap) {
      // Nodes very close together need a deep tree: grow (rarely; the arrays are kept).
      const cap = this.quadCap * 2;
      const grow = <T extends Int32Array | Float64Array>(a: T, size: number): T => {
        const b = new (a.constructor as { new (n: number): T })(size);
        b.set(a);
        return b;
      };
      this.child = grow(this.child, 4 * cap);
      this.point = grow(this.point, cap);
      this.value = grow(this.value, cap);
      this.qx = grow(this.qx, cap);
      this.qy = grow(this.qy, cap);
      this.quadCap = cap;
    }
    const q = this.quads++;
    this.child.fill(-1, 4 * q, 4 * q + 4);
    this.point[q] = leafPoint;
    return q;
  }

  /**
   * d3-quadtree's tree over the nodes' positions: the root is the square from the floor of the
   * smallest coordinates, its side the first power of two past the largest; a leaf holds one
   * position (nodes on the same spot chained, the latest first).
   */
  private buildTree(x: Float64Array, y: Float64Array): { x0: number; y0: number; size: number } {
    const { n, next } = this;
    this.quads = 0;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      if (x[i] < minX) minX = x[i];
      if (x[i] > maxX) maxX = x[i];
      if (y[i] < minY) minY = y[i];
      if (y[i] > maxY) maxY = y[i];
    }
    const x0 = Math.floor(minX);
    const y0 = Math.floor(minY);
    let size = 1;
    while (!(maxX < x0 + size && maxY < y0 + size)) size *= 2;
    const root = { x0, y0, size };
    if (n === 0) return root;
    next.fill(-1);
    this.newQuad(0);
    for (let i = 1; i < n; i++) {
      const xi = x[i];
      const yi = y[i];
      let q = 0;
      let bx = x0;
      let by = y0;
      let side = size;
      for (;;) {
        const p = this.point[q];
        if (p < 0) {
          side /= 2;
          const right = xi >= bx + side;
          const bottom = yi >= by + side;
          if (right) bx += side;
          if (bottom) by += side;
          const j = ((bottom ? 1 : 0) << 1) | (right ? 1 : 0);
          const c = this.child[4 * q + j];
          if (c < 0) {
            this.child[4 * q + j] = this.newQuad(i);
            break;
          }
          q = c;
          continue;
        }
        const xp = x[p];
        const yp = y[p];
        if (xp === xi && yp === yi) {
          next[i] = p;
          this.point[q] = i;
          break;
        }
        // Split the leaf until the two positions part.
        this.point[q] = -1;
        for (;;) {
          side /= 2;
          const xm = bx + side;
          const ym = by + side;
          const ji = ((yi >= ym ? 1 : 0) << 1) | (xi >= xm ? 1 : 0);
          const jp = ((yp >= ym ? 1 : 0) << 1) | (xp >= xm ? 1 : 0);
          if (ji !== jp) {
            this.child[4 * q + jp] = this.newQuad(p);
            this.child[4 * q + ji] = this.newQuad(i);
            break;
          }
          if (ji & 1) bx = xm;
          if (ji & 2) by = ym;
          const inner = this.newQuad(-1);
          this.child[4 * q + ji] = inner;
          q = inner;
        }
        break;
      }
    }
    return root;
  }

  charge(alpha: number): void {
    const { x, y, vx, vy, n, next } = this;
    if (n === 0) return;
    const root = this.buildTree(x, y);
    const { child, point, value, qx, qy } = this;
    // Children come after their parent: backwards is children first.
    for (let q = this.quads - 1; q >= 0; q--) {
      const p = point[q];
      if (p >= 0) {
        qx[q] = x[p];
        qy[q] = y[p];
        let strength = 0;
        for (let r = p; r >= 0; r = next[r]) strength += CHARGE_STRENGTH;
        value[q] = strength;
        continue;
      }
      let strength = 0;
      let weight = 0;
      let sx = 0;
      let sy = 0;
      for (let j = 0; j < 4; j++) {
        const c = child[4 * q + j];
        if (c < 0) continue;
        const w = Math.abs(value[c]);
        if (!w) continue;
        strength += value[c];
        weight += w;
        sx += w * qx[c];
        sy += w * qy[c];
      }
      qx[q] = sx / weight;
      qy[q] = sy / weight;
      value[q] = strength;
    }
    const max2 = CHARGE_DISTANCE_MAX * CHARGE_DISTANCE_MAX;
    for (let i = 0; i < n; i++) {
      const xi = x[i];
      const yi = y[i];
      let fx = 0;
      let fy = 0;
      // Entries of four: quad, its left, top and side.
      let top = 0;
      let stack: Float64Array = this.stack;
      stack[0] = 0;
      stack[1] = root.x0;
      stack[2] = root.y0;
      stack[3] = root.size;
      top = 4;
      while (top > 0) {
        top -= 4;
        const q = stack[top];
        const bx = stack[top + 1];
        const by = stack[top + 2];
        const side = stack[top + 3];
        const v = value[q];
        if (!v) continue;
        let dx = qx[q] - xi;
        let dy = qy[q] - yi;
        let l = dx * dx + dy * dy;
        if ((side * side) / THETA2 < l) {
          if (l < max2) {
            if (dx === 0) (dx = this.jiggle()), (l += dx * dx);
            if (dy === 0) (dy = this.jiggle()), (l += dy * dy);
            if (l < DISTANCE_MIN2) l = Math.sqrt(DISTANCE_MIN2 * l);
            fx += (dx * v * alpha) / l;
            fy += (dy * v * alpha) / l;
          }
          continue;
        }
        const p = point[q];
        if (p < 0) {
          // Nothing in a square wholly beyond the maximum distance pulls or pushes: d3 would
          // open it and find every part of it too far.
          const ex = xi < bx ? bx - xi : xi > bx + side ? xi - bx - side : 0;
          const ey = yi < by ? by - yi : yi > by + side ? yi - by - side : 0;
          if (ex * ex + ey * ey >= max2) continue;
          stack = this.pushChildren(q, bx, by, side, top);
          top = this.pushed;
          continue;
        }
        if (l >= max2) continue;
        if (p !== i || next[p] >= 0) {
          if (dx === 0) (dx = this.jiggle()), (l += dx * dx);
          if (dy === 0) (dy = this.jiggle()), (l += dy * dy);
          if (l < DISTANCE_MIN2) l = Math.sqrt(DISTANCE_MIN2 * l);
        }
        for (let r = p; r >= 0; r = next[r]) {
          if (r === i) continue;
          const w = (CHARGE_STRENGTH * alpha) / l;
          fx += dx * w;
          fy += dy * w;
        }
      }
      vx[i] += fx;
      vy[i] += fy;
    }
  }

  /**
   * d3's collision force: each pair of overlapping nodes (at their next positions) pushed apart
   * once, the lower index first, with the velocities as the earlier pairs left them; the pairs are
   * found in the tree of the positions before the pass, as d3 finds them.
   */
  collide(): void {
    const { x, y, vx, vy, n, radii, px, py } = this;
    if (n === 0) return;
    for (let i = 0; i < n; i++) {
      px[i] = x[i] + vx[i];
      py[i] = y[i] + vy[i];
    }
    const root = this.buildTree(px, py);
    const { child, point, value: reach } = this;
    // Each square's largest radius (a leaf: its latest node's, as d3 keeps).
    for (let q = this.quads - 1; q >= 0; q--) {
      const p = point[q];
      if (p >= 0) {
        reach[q] = radii[p];
        continue;
      }
      let r = 0;
      for (let j = 0; j < 4; j++) {
        const c = child[4 * q + j];
        if (c >= 0 && reach[c] > r) r = reach[c];
      }
      reach[q] = r;
    }
    for (let i = 0; i < n; i++) {
      const ri = radii[i];
      const ri2 = ri * ri;
      const xi = x[i] + vx[i];
      const yi = y[i] + vy[i];
      let stack: Float64Array = this.stack;
      stack[0] = 0;
      stack[1] = root.x0;
      stack[2] = root.y0;
      stack[3] = root.size;
      let top = 4;
      while (top > 0) {
        top -= 4;
        const q = stack[top];
        const j = point[q];
        if (j >= 0) {
          if (j <= i) continue;
          let dx = xi - x[j] - vx[j];
          let dy = yi - y[j] - vy[j];
          let l = dx * dx + dy * dy;
          const rj = radii[j];
          const r = ri + rj;
          if (l >= r * r) continue;
          if (dx === 0) (dx = this.jiggle()), (l += dx * dx);
          if (dy === 0) (dy = this.jiggle()), (l += dy * dy);
          l = Math.sqrt(l);
          l = (r - l) / l;
          dx *= l;
          dy *= l;
          const rj2 = rj * rj;
          const share = rj2 / (ri2 + rj2);
          vx[i] += dx * share;
          vy[i] += dy * share;
          vx[j] -= dx * (1 - share);
          vy[j] -= dy * (1 - share);
          continue;
        }
        const bx = stack[top + 1];
        const by = stack[top + 2];
        const side = stack[top + 3];
        const r = ri + reach[q];
        if (bx > xi + r || bx + side < xi - r || by > yi + r || by + side < yi - r) continue;
        stack = this.pushChildren(q, bx, by, side, top);
        top = this.pushed;
      }
    }
  }

  private pushed = 0;

  /** Pushes the children of `q` (a square at bx, by of `side`) last to first, so that they are visited in d3's order. */
  private pushChildren(q: number, bx: number, by: number, side: number, top: number): Float64Array {
    let stack = this.stack;
    if (top + 16 > stack.length) {
      stack = new Float64Array(stack.length * 2);
      stack.set(this.stack);
      this.stack = stack;
    }
    const half = side / 2;
    for (let j = 3; j >= 0; j--) {
      const c = this.child[4 * q + j];
      if (c < 0) continue;
      stack[top] = c;
      stack[top + 1] = j & 1 ? bx + half : bx;
      stack[top + 2] = j & 2 ? by + half : by;
      stack[top + 3] = half;
      top += 4;
    }
    this.pushed = top;
    return stack;
  }
}

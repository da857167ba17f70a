import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation } from 'd3-force';
const N = +process.argv[2] || 5000;
const papers = Math.round(N/5), works = N - papers;
function graph() {
  const nodes = [], links = [];
  for (let p = 0; p < papers; p++) nodes.push({ kind: 'paper', degree: 0 });
  for (let w = 0; w < works; w++) {
    const ids = [...new Set(Array.from({ length: 2 + (w % 3) }, (_, j) => (w * 7 + j * 13 + (w >> 3)) % papers))];
    nodes.push({ kind: 'cited', degree: ids.length });
    for (const i of ids) { nodes[i].degree++; links.push({ source: i, target: papers + w }); }
  }
  const GA = Math.PI * (3 - Math.sqrt(5));
  nodes.forEach((n, i) => { const r = 12 * Math.sqrt(0.5 + i), a = i * GA; n.x = 400 + r * Math.cos(a); n.y = 300 + r * Math.sin(a); n.vx = 0; n.vy = 0; });
  return { nodes, links };
}
const radius = (n) => (n.kind === 'paper' ? 8 : Math.min(5 + 1.6 * n.degree, 14)) + 4;

function gridCollide(radiusOf) {
  let nodes = [], radii = new Float64Array(0), maxR = 0;
  let next = new Int32Array(0), cellX = new Int32Array(0), cellY = new Int32Array(0), head = new Int32Array(0);
  function force() {
    const n = nodes.length;
    if (n === 0) return;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (let i = 0; i < n; i++) { const d = nodes[i]; const x = d.x + d.vx, y = d.y + d.vy; if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y; }
    let size = 2 * maxR;
    // Never more cells than a few per node, however far the nodes spread.
    while (((x1 - x0) / size + 1) * ((y1 - y0) / size + 1) > 4 * n + 16) size *= 2;
    const cols = Math.floor((x1 - x0) / size) + 1, rows = Math.floor((y1 - y0) / size) + 1;
    if (head.length < cols * rows) head = new Int32Array(cols * rows);
    head.fill(-1, 0, cols * rows);
    for (let i = n - 1; i >= 0; i--) { const d = nodes[i]; const cx = Math.floor((d.x + d.vx - x0) / size), cy = Math.floor((d.y + d.vy - y0) / size); cellX[i] = cx; cellY[i] = cy; const c = cx + cy * cols; next[i] = head[c]; head[c] = i; }
    for (let i = 0; i < n; i++) {
      const node = nodes[i]; const ri = radii[i], ri2 = ri * ri; const xi = node.x + node.vx, yi = node.y + node.vy;
      const cx = cellX[i], cy = cellY[i];
      for (let gy = Math.max(0, cy - 1); gy <= Math.min(rows - 1, cy + 1); gy++)
        for (let gx = Math.max(0, cx - 1); gx <= Math.min(cols - 1, cx + 1); gx++)
          for (let j = head[gx + gy * cols]; j !== -1; j = next[j]) {
            if (j <= i) continue;
            const data = nodes[j]; let rj = radii[j]; let r = ri + rj;
            let x = xi - data.x - data.vx, y = yi - data.y - data.vy, l = x * x + y * y;
            if (l < r * r) {
              if (x === 0) x = (Math.random() - 0.5) * 1e-6, l += x * x;
              if (y === 0) y = (Math.random() - 0.5) * 1e-6, l += y * y;
              l = (r - (l = Math.sqrt(l))) / l;
              node.vx += (x *= l) * (r = (rj *= rj) / (ri2 + rj));
              node.vy += (y *= l) * r;
              data.vx -= x * (r = 1 - r);
              data.vy -= y * r;
            }
          }
    }
  }
  force.initialize = (ns) => { nodes = ns; const n = ns.length; radii = new Float64Array(n); maxR = 0; for (let i = 0; i < n; i++) { radii[i] = +radiusOf(ns[i]); if (radii[i] > maxR) maxR = radii[i]; } next = new Int32Array(n); cellX = new Int32Array(n); cellY = new Int32Array(n); };
  return force;
}

function run(collide, ticks = 300) {
  const { nodes, links } = graph();
  const sim = forceSimulation(nodes).stop()
    .force('link', forceLink(links).distance(60).strength(0.35))
    .force('charge', forceManyBody().strength(-170).distanceMax(360))
    .force('center', forceCenter(400, 300));
  if (collide) sim.force('collide', collide);
  sim.velocityDecay(0.55);
  const t = performance.now(); sim.tick(ticks); const ms = performance.now() - t;
  // overlaps
  let over = 0; for (let i = 0; i < nodes.length; i++) for (let j = i + 1; j < nodes.length; j++) { const d = Math.hypot(nodes[i].x - nodes[j].x, nodes[i].y - nodes[j].y); if (d < radius(nodes[i]) + radius(nodes[j]) - 1) over++; }
  const xs = nodes.map(n => n.x), ys = nodes.map(n => n.y);
  return `${ms.toFixed(0)} ms, overlaps ${over}, extent ${(Math.max(...xs)-Math.min(...xs)).toFixed(0)}x${(Math.max(...ys)-Math.min(...ys)).toFixed(0)}`;
}
function collideOnly(collide) { const { nodes } = graph(); const sim = forceSimulation(nodes).stop().force('collide', collide); const t = performance.now(); sim.tick(300); return (performance.now()-t).toFixed(0); }
console.log(N, 'collide only: d3', collideOnly(forceCollide(radius)), 'grid', collideOnly(gridCollide(radius)));
console.log('full d3 collide:', run(forceCollide(radius)));
console.log('full grid collide:', run(gridCollide(radius)));
console.log('no collide:', run(null));

// The citation network alone on a page with a made-up reply of `?papers=&works=`, for benches.
import { createRoot } from 'react-dom/client';
import { installTheme } from '../../kit';
import { CitationNetwork } from './CitationNetwork';
import { loadNetworkAhead } from './loadAhead';
import { syntheticCitations } from './synthetic';

installTheme();
const params = new URLSearchParams(location.search);
const citations = syntheticCitations(Number(params.get('papers') ?? 40), Number(params.get('works') ?? 160));

// The bench counts what holds the page from the mark on. Before it is this page's own start-up
// (its scripts, the made-up reply, its first layout and paint), which in the application happened
// long before the network opened: the network mounts into a page already shown. With `?hold` the
// network waits for the bench's call, so that the bench's own first scripts in the page (compiled
// on the page's thread) come before the mark.
const root = createRoot(document.getElementById('root')!);
root.render(<p>Opening the citation network…</p>);
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
// In the application the network's code is loaded at idle after start-up, long before the user can
// open it; here it is loaded once the page is shown, before the network opens (unless `?cold`, its
// opening with nothing loaded ahead). Marked, for the bench to time what loading it holds.
const ahead = params.has('cold')
  ? Promise.resolve(false)
  : nextFrame()
      .then(nextFrame)
      .then(() => {
        performance.mark('network-ahead');
        return loadNetworkAhead();
      })
      .finally(() => performance.mark('network-ahead-done'));
const open = () =>
  ahead
    .then(nextFrame)
    .then(nextFrame)
    .then(() => {
      performance.mark('network-opens');
      root.render(<CitationNetwork citations={citations} savedKeys={new Set()} onOpenPaper={() => {}} onSaveCited={() => {}} />);
    });
if (!params.has('hold')) void open();

// The bench's references: the same number of synchronous ticks of d3-force's plain simulation
// (a many-body force alone) on the same nodes; and the layout's own simulation, all its forces,
// from a cold start until it settles, on this thread with nothing else running, then once more
// with each force's share timed.
Object.assign(window, {
  __networkBench: {
    open: () => void open(),
    async bareTicks(ticks: number) {
      const [{ forceManyBody, forceSimulation }, { buildCitationGraph }] = await Promise.all([import('d3-force'), import('./graph')]);
      const { nodes } = buildCitationGraph(citations);
      const started = performance.now();
      forceSimulation(nodes).force('charge', forceManyBody()).stop().tick(ticks);
      return performance.now() - started;
    },
    async layoutTicks() {
      const [{ carriedMotion, COLD_TICKS, layoutGraph, resolveLinks, seedMotion, simulate }, { buildCitationGraph }, { unpackMotion }] = await Promise.all([
        import('./layout'),
        import('./graph'),
        import('./layoutMessages'),
      ]);
      const size = { width: innerWidth, height: innerHeight };
      const { nodes, links } = buildCitationGraph(citations);
      const started = performance.now();
      const { simulation } = layoutGraph(nodes, links, [], size, false);
      let ticks = COLD_TICKS;
      for (; simulation.alpha() >= simulation.alphaMin(); ticks++) simulation.tick();
      const ms = performance.now() - started;
      // The same ticks again from the same seeds, each force timed on its own: where their time goes.
      const again = buildCitationGraph(citations).nodes;
      const { motion } = carriedMotion(again, []);
      seedMotion(motion, size);
      unpackMotion(again, motion);
      const timed = simulate(again, resolveLinks(again, links), size, true, false).alpha(1);
      const forces: Record<string, number> = {};
      for (const name of ['link', 'charge', 'center', 'collide']) {
        const force = timed.force(name);
        if (!force) continue;
        forces[name] = 0;
        const apply = (alpha: number) => {
          const at = performance.now();
          force(alpha);
          forces[name] += performance.now() - at;
        };
        timed.force(name, Object.assign(apply, { initialize: force.initialize?.bind(force) }));
      }
      const split = performance.now();
      while (timed.alpha() >= timed.alphaMin()) timed.tick();
      return { ms, ticks, split: { ms: performance.now() - split, forces } };
    },
    /** The layout worker's own simulation (the same forces over flat arrays), cold start to settled, on this thread. */
    async workerTicks() {
      const [{ startForces }, { buildCitationGraph }, { packKinds }] = await Promise.all([import('./layoutJob'), import('./graph'), import('./layoutMessages')]);
      const { nodes, pairs } = buildCitationGraph(citations);
      const request = { gen: 0, size: { width: innerWidth, height: innerHeight }, warm: false, ...packKinds(nodes), motion: new Float64Array(nodes.length * 4).fill(NaN), links: pairs };
      const started = performance.now();
      const layout = startForces(request);
      let ticks = 120;
      for (; layout.alpha() >= layout.alphaMin(); ticks++) layout.tick();
      return { ms: performance.now() - started, ticks };
    },
  },
});

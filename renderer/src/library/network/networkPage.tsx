// The citation network alone on a page with a made-up reply of `?papers=&works=`, for benches.
import { createRoot } from 'react-dom/client';
import { installTheme } from '../../kit';
import { CitationNetwork } from './CitationNetwork';
import { syntheticCitations } from './synthetic';

installTheme();
const params = new URLSearchParams(location.search);
const citations = syntheticCitations(Number(params.get('papers') ?? 40), Number(params.get('works') ?? 160));

// The bench counts what holds the page from here on: before it is this page's own start-up (its
// scripts, the made-up reply), which in the application happened long before the network opened.
performance.mark('network-opens');
createRoot(document.getElementById('root')!).render(
  <CitationNetwork citations={citations} savedKeys={new Set()} onOpenPaper={() => {}} onSaveCited={() => {}} />,
);

// The bench's reference: the same number of synchronous ticks of d3-force's plain simulation
// (a many-body force alone) on the same nodes.
Object.assign(window, {
  __networkBench: {
    async bareTicks(ticks: number) {
      const [{ forceManyBody, forceSimulation }, { buildCitationGraph }] = await Promise.all([import('d3-force'), import('./graph')]);
      const { nodes } = buildCitationGraph(citations);
      const started = performance.now();
      forceSimulation(nodes).force('charge', forceManyBody()).stop().tick(ticks);
      return performance.now() - started;
    },
  },
});

// The common citations as a force-directed graph. Loaded on demand; the layout and the drawing
// come in chunks of their own when the view mounts.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../bridge';
import type { CommonCitation } from '../citations/format';
import { documentColours } from './colours';
import { buildCitationGraphInSlices, type CitationGraph } from './graph';
import { NetworkCard } from './NetworkCard';
import { NetworkLegend } from './NetworkLegend';
import type { LayoutRunner } from './layoutRunner';
import { createNetworkView, type NetworkView } from './networkView';
import './network.css';

export interface CitationNetworkProps {
  citations: readonly CommonCitation[];
  savedKeys: ReadonlySet<string>;
  onOpenPaper: (paperId: string) => void;
  onSaveCited: (citation: CommonCitation) => void;
}

export function CitationNetwork({ citations, savedKeys, onOpenPaper, onSaveCited }: CitationNetworkProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<NetworkView | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [laidOut, setLaidOut] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [graph, setGraph] = useState<CitationGraph | null>(null);
  const colours = useMemo(() => documentColours(), []);

  useEffect(() => {
    let alive = true;
    let started: NetworkView | null = null;
    let runner: LayoutRunner | null = null;
    // The layout's worker starts loading as soon as its module is here, while the renderer starts.
    const layoutReady = import('./layoutRunner').then((layout) => {
      if (alive) runner = layout.createLayoutRunner();
      return layout;
    });
    Promise.all([layoutReady, import('./scene')])
      .then(async ([layout, drawing]) => {
        const container = containerRef.current;
        if (!alive || !container || !runner) return;
        const scene = await drawing.createCitationScene(container, (message) => {
          if (alive) setFailure(`The citation network stopped drawing: ${message}`);
        });
        if (!alive) {
          scene.destroy();
          return;
        }
        started = createNetworkView(scene, layout, runner, container, setSelected, () => {
          if (alive) setLaidOut(true);
        });
        setView(started);
      })
      .catch((error: unknown) => {
        if (alive) setFailure(errorText(error) || 'The citation network could not start');
      });
    return () => {
      alive = false;
      // Each scene holds a WebGL context; browsers allow only a few at once.
      if (started) started.destroy();
      else runner?.dispose();
      setView(null);
    };
  }, []);

  // Built a slice at a time, so that a large network never holds the page while it opens; the
  // scene and the layout's worker start meanwhile.
  useEffect(() => {
    let current = true;
    buildCitationGraphInSlices(citations, () => !current)
      .then((built) => {
        if (built && current) setGraph(built);
      })
      .catch((error: unknown) => {
        console.error('[network] building the citation network failed', error);
        if (current) setFailure(errorText(error) || 'The citation network could not be built');
      });
    return () => {
      current = false;
    };
  }, [citations]);

  useEffect(() => {
    if (view && graph) view.setGraph(graph);
  }, [view, graph]);

  useEffect(() => view?.setSavedKeys(savedKeys), [view, savedKeys]);

  const selectedNode = selected === null ? undefined : graph?.nodes.find((n) => n.id === selected);
  const dismiss = () => {
    setSelected(null);
    view?.select(null);
  };

  return (
    <div className="cn-root">
      <div ref={containerRef} className="cn-canvas" role="img" aria-label="Citation network" />
      {(!laidOut || failure) && <div className={`cn-notice${failure ? ' cn-notice-error' : ''}`}>{failure ?? 'Laying out the network…'}</div>}
      <NetworkLegend colours={colours} />
      {selectedNode && <NetworkCard node={selectedNode} savedKeys={savedKeys} onOpenPaper={onOpenPaper} onSaveCited={onSaveCited} onDismiss={dismiss} />}
    </div>
  );
}

export default CitationNetwork;

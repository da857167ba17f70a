import { useMemo } from 'react';
import type { EngineClient } from '../../bridge/engine/EngineClient';
import { LOW_CONFIDENCE, numberRuns, openPassageInReader, sourceGroups } from './citations';
import type { EvidencePassage } from './evidence';

/** Under a finished grounded answer: the cited papers, or how many passages grounded it. */
export function Sources({ text, evidence, client }: { text: string; evidence: EvidencePassage[]; client: EngineClient | null | undefined }) {
  // Reading a long answer's markers takes a while: not again when only the panel around it changes.
  const groups = useMemo(() => sourceGroups(text, evidence), [text, evidence]);
  if (groups.length === 0) {
    const n = evidence.length;
    return <div className="agent-grounded-note">{`Grounded in your library (${n} ${n === 1 ? 'passage' : 'passages'}).`}</div>;
  }
  return (
    <div className="agent-sources" data-testid="agent-sources">
      <span className="agent-sources-title">Sources</span>
      {groups.map((g) => {
        const weak = g.confidence !== undefined && g.confidence < LOW_CONFIDENCE;
        const tooltip = `${g.label}${g.page !== undefined ? ` · p.${g.page}` : ''}${weak ? ' — lower-confidence match; verify against the source' : ''}`;
        const text = `[${numberRuns(g.numbers)}] ${g.label}`;
        const canOpen = g.passage.file_id !== undefined && g.passage.file_id !== null && typeof g.passage.page_no === 'number';
        const body = (
          <>
            {weak && <span className="agent-source-warning" aria-hidden="true">⚠</span>}
            {text}
          </>
        );
        return canOpen ? (
          <button key={g.label} type="button" className="agent-source" title={tooltip} onClick={() => void openPassageInReader(client, g.passage)}>
            {body}
          </button>
        ) : (
          <span key={g.label} className="agent-source" title={tooltip}>
            {body}
          </span>
        );
      })}
    </div>
  );
}

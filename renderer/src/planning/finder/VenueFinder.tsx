import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import { errorText, useEngineClient } from '../../bridge';
import { useAgentWebAccess } from '../../bridge/settings';
import { AnimatedDots, Button } from '../../kit';
import { pickWebAgentProvider, runVenueAgentTurn, type FinderAgent } from './venueAgentTurn';
import { buildVenueFinderPrompt, finderInput, formatCandidateDeadline, parseVenueCandidates, type VenueCandidate } from './venueFinderModel';
import './finder.css';

export type FinderPhase =
  | { kind: 'gating'; reason: 'web-disabled' | 'needs-web-agent' }
  | { kind: 'running'; activity: string }
  | { kind: 'error'; message: string }
  | { kind: 'done'; candidates: VenueCandidate[] };

export interface FinderAgentSupport {
  agent: FinderAgent | undefined;
  /** Provider ids in provider-list order. */
  providerOrder: readonly string[];
  hasWebTools: (id: string) => boolean;
  contractLabel: (tool: string) => string | undefined;
}

interface VenueFinderProps {
  manuscript: { id: string; title: string };
  support: FinderAgentSupport;
  onConfirm: (candidate: VenueCandidate) => void;
  onClose: () => void;
}

const KIND_CHIP: Record<VenueCandidate['kind'], string> = { Journal: 'Journal', Conference: 'Conference', 'Special issue': 'Special issue', unknown: 'Venue' };

/** "Set venue by AI": one agent turn with web tools proposes venues with sourced deadlines. */
export function VenueFinder({ manuscript, support, onConfirm, onClose }: VenueFinderProps) {
  const webAccess = useAgentWebAccess();
  const client = useEngineClient();
  const [phase, setPhase] = useState<FinderPhase>(() => (webAccess ? { kind: 'running', activity: 'Starting…' } : { kind: 'gating', reason: 'web-disabled' }));
  const { id, title } = manuscript;

  useEffect(() => {
    if (!webAccess) {
      setPhase({ kind: 'gating', reason: 'web-disabled' });
      return;
    }
    // Results of a run that a newer run or closing replaced are ignored.
    let current = true;
    const set = (next: FinderPhase) => current && setPhase(next);
    set({ kind: 'running', activity: 'Starting…' });
    void (async () => {
      const agent = support.agent;
      const provider = agent ? await pickWebAgentProvider(agent, support.providerOrder, support.hasWebTools) : null;
      if (!agent || !provider) return set({ kind: 'gating', reason: 'needs-web-agent' });
      set({ kind: 'running', activity: 'Analyzing your manuscript…' });
      try {
        const evidence = client ? await client.manuscripts.evidence(id).catch(() => null) : null;
        const prompt = buildVenueFinderPrompt(finderInput(title, evidence));
        const answer = await runVenueAgentTurn({
          agent,
          conversationId: `venue-agent:${id}`,
          provider,
          prompt,
          contractLabel: support.contractLabel,
          onActivity: (activity) => set({ kind: 'running', activity }),
        });
        set({ kind: 'done', candidates: parseVenueCandidates(answer) });
      } catch (error) {
        set({ kind: 'error', message: errorText(error) });
      }
    })();
    return () => {
      current = false;
    };
  }, [id, title, webAccess, client, support]);

  return (
    <div className="finder-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="finder-dialog" role="dialog" aria-modal="true" aria-label="Set venue by AI">
        <div className="finder-head">
          <span className="finder-title">Set venue by AI</span>
          <button type="button" className="kit-icon-button" aria-label="Close" onClick={onClose}>
            <X size={14} />
          </button>
        </div>
        <div className="finder-body">
          <FinderBody phase={phase} onConfirm={(c) => (onConfirm(c), onClose())} />
        </div>
        {phase.kind === 'done' && (
          <div className="finder-foot">
            Deadlines link to the call-for-papers page they were read from. A venue with no link means no dated CFP was found — its deadline is shown as unknown, never guessed.
          </div>
        )}
      </div>
    </div>
  );
}

function FinderBody({ phase, onConfirm }: { phase: FinderPhase; onConfirm: (c: VenueCandidate) => void }) {
  if (phase.kind === 'gating') {
    const off = phase.reason === 'web-disabled';
    return (
      <div className="finder-notice">
        <div className="finder-notice-title">{off ? 'Agent web access is off' : 'A web-capable agent is required'}</div>
        <p>
          {off
            ? 'Finding venues needs web access to read call-for-papers pages. Turn on Agent web tools in Settings → AI assistant, then try again.'
            : 'Finding venues reads call-for-papers pages on the web. Sign in to an agent that supports web tools in Settings → AI assistant, then try again.'}
        </p>
      </div>
    );
  }
  if (phase.kind === 'running')
    return (
      <div className="finder-notice" role="status">
        <div className="finder-notice-title">
          {phase.activity}
          <AnimatedDots />
        </div>
        <p>Analyzing your manuscript, searching venues, and reading CFP pages for real deadlines.</p>
      </div>
    );
  if (phase.kind === 'error')
    return (
      <div className="finder-notice" role="alert">
        <div className="finder-notice-title">Couldn’t find venues</div>
        <p>{phase.message}</p>
      </div>
    );
  return (
    <div className="finder-cards">
      {phase.candidates.map((c, i) => (
        <article key={`${c.venueName}-${i}`} className="finder-card" aria-label={c.venueName}>
          <div className="finder-card-head">
            <span className="finder-card-name">{c.venueName}</span>
            {c.acronym && <span className="planning-muted">({c.acronym})</span>}
            <span className="planning-chip">{KIND_CHIP[c.kind]}</span>
          </div>
          {c.reasoning && <p className="finder-card-reason">{c.reasoning}</p>}
          <div className="finder-card-deadline">
            {c.deadline && c.deadlineSourceUrl ? (
              <>
                Deadline {formatCandidateDeadline(c.deadline)}{' '}
                <a href={c.deadlineSourceUrl} target="_blank" rel="noreferrer noopener">
                  source
                </a>
              </>
            ) : (
              'Deadline unknown'
            )}
          </div>
          <div className="finder-card-actions">
            <Button size="sm" onClick={() => onConfirm(c)}>
              Set as target
            </Button>
            {c.homepage && (
              <a className="kit-button kit-button-secondary kit-button-sm" href={c.homepage} target="_blank" rel="noreferrer noopener">
                Venue page
              </a>
            )}
          </div>
        </article>
      ))}
    </div>
  );
}

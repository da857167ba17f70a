import { useState } from 'react';
import { AlertCircle, AlertTriangle, Info, Loader2, RefreshCw } from 'lucide-react';
import { Button } from '../../kit';
import { explainIssuePrompt, issueJumpTarget, type CompileIssue, type IssueSeverity, type IssueSummary } from '../compile/compileLog';

type TabKey = 'all' | IssueSeverity;
const TABS: [TabKey, string][] = [
  ['all', 'All logs'],
  ['error', 'Errors'],
  ['warning', 'Warnings'],
  ['info', 'Info'],
];
const ICONS = { error: AlertCircle, warning: AlertTriangle, info: Info };

export interface CompileLogViewProps {
  summary: IssueSummary;
  raw: string;
  target: string | null;
  busy: boolean;
  hasPdf: boolean;
  onRecompile: () => void;
  onBack: () => void;
  onJump: (issue: CompileIssue) => void;
  canReach: (file: string) => boolean;
}

export function CompileLogView({ summary, raw, target, busy, hasPdf, onRecompile, onBack, onJump, canReach }: CompileLogViewProps) {
  const [tab, setTab] = useState<TabKey>('all');
  const counts: Record<TabKey, number> = { all: summary.issues.length, error: summary.errors, warning: summary.warnings, info: summary.infos };
  const shown = tab === 'all' ? summary.issues : summary.issues.filter((i) => i.severity === tab);
  return (
    <div className="ws-log" aria-label="Compile log">
      <div className="ws-pane-header">
        <Button size="sm" variant="secondary" disabled={busy} onClick={onRecompile}>
          {busy ? <Loader2 size={13} className="ws-spin" /> : <RefreshCw size={13} />} {busy ? 'Compiling…' : 'Recompile'}
        </Button>
        {hasPdf && (
          <Button size="sm" variant="ghost" onClick={onBack}>
            Back to PDF
          </Button>
        )}
      </div>
      <div className="ws-log-tabs" role="tablist">
        {TABS.map(([key, label]) => (
          <button key={key} type="button" role="tab" aria-selected={tab === key} className={`ws-log-tab${tab === key ? ' ws-on' : ''}`} onClick={() => setTab(key)}>
            {label} <span className="ws-count">{counts[key]}</span>
          </button>
        ))}
      </div>
      <div className="ws-log-list">
        {shown.length === 0 && <div className="ws-side-empty">{summary.issues.length === 0 ? 'No problems — the compile was clean.' : `No ${tab} messages.`}</div>}
        {shown.map((issue, i) => {
          const Icon = ICONS[issue.severity];
          const jump = issueJumpTarget(issue, target);
          const file = issue.file ?? target;
          const where = file ? `${file}${issue.line != null ? `:${issue.line}` : ''}` : '';
          return (
            <div key={i} className={`ws-issue ws-issue-${issue.severity}`}>
              <Icon size={14} />
              <div className="ws-issue-body">
                <div className="ws-issue-message">{issue.message}</div>
                {issue.detail && <div className="ws-issue-detail">{issue.detail}</div>}
                <div className="ws-issue-where">
                  {where}
                  {jump && jump.file !== file && ` · Fix in ${jump.file}:${jump.line}`}
                  {issue.count > 1 && ` · ×${issue.count}`}
                </div>
                <div className="ws-issue-actions">
                  {jump && canReach(jump.file) && (
                    <Button size="sm" variant="ghost" title={`Jump to ${jump.file}:${jump.line}`} onClick={() => onJump(issue)}>
                      Jump to source
                    </Button>
                  )}
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => window.dispatchEvent(new CustomEvent('oskel:ask-ai', { detail: { prompt: explainIssuePrompt(issue) } }))}
                  >
                    Explain with AI
                  </Button>
                </div>
              </div>
            </div>
          );
        })}
        {raw.trim() !== '' && (
          <details className="ws-log-raw">
            <summary>Raw compiler output</summary>
            <pre>{raw}</pre>
          </details>
        )}
      </div>
    </div>
  );
}

import { memo, useEffect, useId, useMemo, useRef, useState } from 'react';
import { AnimatedDots, Button } from '../../kit';
import type { EngineClient } from '../../bridge/engine/EngineClient';
import { AnswerText, type LinkResolver } from '../answer/AnswerText';
import { CitationArea } from '../answer/CitationChip';
import { citationResolver } from '../answer/citations';
import { Sources } from '../answer/Sources';
import type { PermissionDecision } from '../client/types';
import { STREAM_CUT_TEXT } from '../turns/controller';
import type { ChatMessage, PendingPermission, TurnActivityEntry } from '../turns/types';
import { answerParts, entryLine, formatDuration, groupDuration, isRunning, valueText, visibleEntries } from './activity';

const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export function UserMessage({ message }: { message: ChatMessage }) {
  return (
    <div className="agent-msg agent-msg-user" data-role="user">
      {message.attachments && message.attachments.length > 0 && (
        <div className="agent-attachments">
          {message.attachments.map((path) => (
            <span key={path} className="agent-attachment" title={path}>
              {baseName(path)}
            </span>
          ))}
        </div>
      )}
      <div className="agent-bubble">{message.text}</div>
    </div>
  );
}

/** `turnLive`: the entry's turn still runs. A tool that never reported back in an ended turn (a
 * stopped or failed one) is not running any more: it shows as unfinished, not spinning for ever. */
function ToolEntry({ entry, turnLive }: { entry: TurnActivityEntry; turnLive: boolean }) {
  const [open, setOpen] = useState(false);
  const unfinished = isRunning(entry);
  const running = unfinished && turnLive;
  const failed = entry.status === 'failed';
  const input = valueText(entry.input);
  const output = valueText(entry.output);
  const hasDetails = !running && ((input !== undefined && input !== '') || (output !== undefined && output !== ''));
  return (
    <li className={`agent-entry agent-entry-tool${failed ? ' agent-entry-failed' : ''}`} data-status={running ? 'in_progress' : unfinished ? 'unfinished' : entry.status}>
      <span className="agent-entry-mark" aria-hidden="true">
        {running ? <span className="agent-spinner" /> : failed ? '✕' : unfinished ? '–' : '✓'}
      </span>
      <span className="agent-entry-text">
        {entry.label || entry.text || 'Tool'}
        {running && <AnimatedDots />}
      </span>
      {hasDetails && (
        <button type="button" className="agent-entry-toggle" onClick={() => setOpen((o) => !o)}>
          {open ? 'Hide details' : 'Show details'}
        </button>
      )}
      {hasDetails && open && (
        <div className="agent-entry-details">
          {input && (
            <div>
              <div className="agent-entry-detail-label">Looked for</div>
              <div className="agent-entry-detail-text">{input}</div>
            </div>
          )}
          {output && (
            <div>
              <div className="agent-entry-detail-label">Found</div>
              <div className="agent-entry-detail-text">{output}</div>
            </div>
          )}
        </div>
      )}
    </li>
  );
}

export function ActivityGroup({ entries, live, turnLive = live, durationMs }: { entries: TurnActivityEntry[]; live: boolean; turnLive?: boolean; durationMs?: number }) {
  const [open, setOpen] = useState(live);
  const wasLive = useRef(live);
  useEffect(() => {
    if (live !== wasLive.current) setOpen(live);
    wasLive.current = live;
  }, [live]);
  const shown = visibleEntries(entries);
  if (shown.length === 0) return null;
  const header = live ? 'Working' : durationMs !== undefined ? `Worked for ${formatDuration(durationMs)}` : 'Worked';
  return (
    <div className="agent-activity" data-live={live ? 'true' : undefined}>
      <button type="button" className="agent-activity-header" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {header}
      </button>
      {open && (
        <ul className="agent-activity-list">
          {shown.map((e) =>
            e.kind === 'tool' ? (
              <ToolEntry key={e.id} entry={e} turnLive={turnLive} />
            ) : (
              <li key={e.id} className={`agent-entry${e.status === 'failed' ? ' agent-entry-failed' : ''}`}>
                <span className="agent-entry-text">{entryLine(e)}</span>
              </li>
            ),
          )}
        </ul>
      )}
    </div>
  );
}

// A finished answer is rendered again only when it changes, not with every frame of a later one.
export const AssistantMessage = memo(function AssistantMessage({
  message,
  streaming,
  client,
  linkResolver,
}: {
  message: ChatMessage;
  streaming: boolean;
  client: EngineClient | null;
  linkResolver?: LinkResolver;
}) {
  const evidence = message.evidence;
  const resolver = useMemo(() => (evidence && evidence.length > 0 ? citationResolver(client, evidence) : undefined), [client, evidence]);
  const parts = answerParts(message);
  return (
    <CitationArea resolver={resolver} className="agent-msg agent-msg-assistant" data-role="assistant" data-streaming={streaming ? 'true' : undefined}>
      {parts.map((part, i) =>
        part.kind === 'text' ? (
          <AnswerText key={part.item.id} text={part.item.text} resolver={resolver} linkResolver={linkResolver} live={streaming && part.last} />
        ) : (
          <ActivityGroup
            key={`g${i}`}
            entries={part.entries}
            live={streaming && i === parts.length - 1}
            turnLive={streaming}
            durationMs={groupDuration(part.entries, part.at, part.nextAt, message.completedAt)}
          />
        ),
      )}
      {message.cut && !streaming && <div className="agent-cut-note">{`⚠️ ${STREAM_CUT_TEXT}`}</div>}
      {!streaming && evidence && evidence.length > 0 && <Sources text={message.text} evidence={evidence} client={client} />}
    </CitationArea>
  );
});

export function PermissionCard({
  request,
  busy,
  error,
  onAnswer,
}: {
  request: PendingPermission;
  busy: boolean;
  error: string | null;
  onAnswer: (decision: PermissionDecision) => void;
}) {
  const [understood, setUnderstood] = useState(false);
  const diffStatId = useId();
  useEffect(() => setUnderstood(false), [request.id]);
  // The card goes once answered: an answer given from the keyboard would leave the focus on
  // the page, so it moves on to the message field.
  const cardRef = useRef<HTMLDivElement | null>(null);
  const answer = (decision: PermissionDecision) => {
    const card = cardRef.current;
    if (card?.contains(document.activeElement)) card.closest('[data-testid="agent-panel"]')?.querySelector<HTMLTextAreaElement>('textarea.agent-input')?.focus();
    onAnswer(decision);
  };
  const diff = request.diff;
  const truncated = diff?.truncated === true;
  const fileScope = request.scope !== undefined && ['workspace-file-write', 'workspace-file-create', 'workspace-file-import'].includes(request.scope.kind);
  return (
    <div ref={cardRef} className="agent-permission" data-testid="agent-permission-card" data-tone="warning">
      <div className="agent-permission-title">{request.title ?? `Allow ${request.tool}?`}</div>
      {(request.description !== undefined || request.blockedPath !== undefined) && (
        <div className="agent-permission-description">
          {[request.description, request.blockedPath].filter((s) => s !== undefined).join(' ')}
        </div>
      )}
      {diff && (
        <>
          <div id={diffStatId} className="agent-permission-diffstat">
            <span>{diff.path}</span> <span className="agent-diff-added">+{diff.addedLines}</span>{' '}
            <span className="agent-diff-removed">-{diff.removedLines}</span>
            {truncated && <span className="agent-diff-truncated"> preview truncated</span>}
          </div>
          {/* A tab stop of its own: a long diff is scrolled and read from the keyboard before an
              answer, and the web view does not make a scrolling box one by itself. */}
          <pre className="agent-permission-diff" tabIndex={0} aria-labelledby={diffStatId}>
            {diff.unified}
          </pre>
          {truncated && (
            <label className="agent-permission-ack">
              <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
              I understand this preview is truncated and may omit changed lines.
            </label>
          )}
        </>
      )}
      {error && (
        <div className="agent-permission-error" role="alert">
          {error}
        </div>
      )}
      <div className="agent-permission-actions">
        <button type="button" className="kit-button kit-button-primary kit-button-sm" disabled={busy || (truncated && !understood)} onClick={() => answer('allow')}>
          Allow
        </button>
        <Button
          variant="secondary"
          size="sm"
          disabled={busy}
          unavailable={truncated ? 'Always allow is disabled for truncated diff previews.' : undefined}
          onClick={() => answer('always-allow')}
        >
          {fileScope ? 'Always allow this file' : 'Always allow'}
        </Button>
        <button type="button" className="kit-button kit-button-ghost kit-button-sm" disabled={busy} onClick={() => answer('deny')}>
          Deny
        </button>
      </div>
    </div>
  );
}

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Check, X } from 'lucide-react';
import { readStored, writeStored } from '../../bridge';
import { AnimatedDots, Button } from '../../kit';
import type { CollabState } from './useCollab';
import { SERVER_KEY, type CollabStatus } from './collabRules';

export interface CollabPanelProps {
  collab: CollabState;
  activePath: string | null;
  displayName: string;
  getAnchor: () => number | null;
  onJump: (line: number) => void;
  onClose: () => void;
}

const STATUS: Record<Exclude<CollabStatus, 'off'>, { text: string; tone: string }> = {
  connecting: { text: 'Connecting…', tone: 'warning' },
  connected: { text: 'Connected', tone: 'success' },
  'local-only': { text: 'Local-only — no sync server configured', tone: 'tertiary' },
  mismatch: { text: 'This room belongs to a different project', tone: 'error' },
  error: { text: 'Couldn’t reach the sync server', tone: 'error' },
};
const COPIED_MS = 1500;

const onEnter = (action: () => void) => (event: KeyboardEvent) => {
  if (event.key === 'Enter') {
    event.preventDefault();
    action();
  }
};

function failedPathsText(paths: string[]): string {
  const n = paths.length;
  return `Couldn’t write ${n} file${n === 1 ? '' : 's'} to disk: ${paths.slice(0, 3).join(', ')}${n > 3 ? '…' : ''}. They’ll retry on the next change.`;
}

function StartView({ collab }: { collab: CollabState }) {
  const [server, setServer] = useState(() => readStored(SERVER_KEY) ?? '');
  const [invite, setInvite] = useState('');
  const [error, setError] = useState<string | null>(null);
  const start = (input?: string) => {
    try {
      setError(null);
      collab.start(input);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const canJoin = invite.trim() !== '';
  return (
    <div className="cp-start">
      <p className="cp-lead">
        Edit this manuscript together in real time. Your files stay on your machine — the session syncs edits through the server, not your folder. Anyone with the invite can read and edit while connected.
      </p>
      <label className="cp-field">
        <span>Sync server URL</span>
        <input
          value={server}
          placeholder="https://… (empty = local-only test mode)"
          onChange={(event) => {
            setServer(event.target.value);
            writeStored(SERVER_KEY, event.target.value.trim());
          }}
        />
      </label>
      <Button onClick={() => start()}>Start a session</Button>
      <div className="cp-join">
        <input aria-label="Invite" value={invite} placeholder="Paste an invite (kivo-…#…)" onChange={(event) => setInvite(event.target.value)} onKeyDown={onEnter(() => canJoin && start(invite))} />
        <Button variant="secondary" disabled={!canJoin} onClick={() => start(invite)}>
          Join
        </Button>
      </div>
      {error && (
        <p className="cp-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function ActiveView({ collab, activePath, displayName, getAnchor, onJump }: Omit<CollabPanelProps, 'onClose'>) {
  const [copied, setCopied] = useState(false);
  const [labelName, setLabelName] = useState('');
  const [comment, setComment] = useState('');
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(copiedTimer.current ?? undefined), []);
  const { session, status, participants, failedPaths, version } = collab;
  const localId = session?.doc.clientID;
  const me = participants.find((p) => p.clientId === localId);
  const labels = useMemo(() => (session ? session.listLabels().slice().reverse() : []), [session, version]); // eslint-disable-line react-hooks/exhaustive-deps
  const comments = useMemo(() => (session && activePath ? session.listComments(activePath) : []), [session, activePath, version]); // eslint-disable-line react-hooks/exhaustive-deps
  const shown = STATUS[status as Exclude<CollabStatus, 'off'>];

  const copyInvite = () => {
    const text = collab.invite ?? collab.roomId ?? '';
    // Only a copy that happened says so.
    navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(copiedTimer.current ?? undefined);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => setCopied(false),
    );
  };
  const saveLabel = () => {
    session?.addLabel(labelName, displayName);
    setLabelName('');
  };
  const addComment = () => {
    if (!session || !activePath || !comment.trim()) return;
    const at = getAnchor();
    if (at === null) return;
    session.addComment(activePath, at, comment, displayName, me?.color ?? 'var(--accent)');
    setComment('');
  };
  const jump = (index: number) => {
    const text = activePath ? (session?.getText(activePath)?.toString() ?? '') : '';
    onJump(1 + (text.slice(0, index).match(/\n/g)?.length ?? 0));
  };

  return (
    <div className="cp-active">
      <div className="cp-status-row">
        <span className={`cp-dot cp-tone-${shown.tone}`} />
        <span className="cp-status" data-status={status}>
          {shown.text}
        </span>
        <Button size="sm" variant="secondary" title="Copy the invite — others join with it (it includes the room secret)" onClick={copyInvite}>
          {copied ? (
            <>
              Invite copied <Check size={12} />
            </>
          ) : (
            'Copy invite'
          )}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void collab.leave()}>
          Leave
        </Button>
      </div>
      {status === 'mismatch' && <p className="cp-banner cp-tone-error">This room is already serving a different project. Leave and start a fresh session for this manuscript, or join a room created for it.</p>}
      {status === 'error' && <p className="cp-banner cp-tone-error">Couldn’t reach the sync server. Check the server URL (Leave → it’s on the start screen) and your connection, then try again.</p>}
      {status === 'connecting' && !collab.ready && (
        <p className="cp-banner">
          Syncing with the room
          <AnimatedDots />
        </p>
      )}
      {collab.connection !== null && collab.connection !== 'connected' && (status === 'connected' || status === 'mismatch') && (
        <p className="cp-banner cp-tone-warning" role="status" data-sync="stopped">
          Sync has stopped: the server can’t be reached. Your edits stay here and go out when it’s back
          <AnimatedDots />
        </p>
      )}
      {failedPaths.length > 0 && (
        <p className="cp-banner cp-tone-warning" role="alert">
          {failedPathsText(failedPaths)}
        </p>
      )}
      <div className="cp-section">
        <div className="cp-heading">In this session ({participants.length})</div>
        <div className="cp-chips">
          {participants.map((p) => (
            <span key={p.clientId} className="cp-chip" data-client={p.clientId}>
              <span className="cp-dot" style={{ background: p.color }} />
              {p.name}
              {p.clientId === localId && <span className="cp-you"> (you)</span>}
            </span>
          ))}
        </div>
      </div>
      <div className="cp-section">
        <div className="cp-heading">Shared versions</div>
        <div className="cp-inline">
          <input value={labelName} placeholder="Label this version…" onChange={(event) => setLabelName(event.target.value)} onKeyDown={onEnter(saveLabel)} />
          <Button size="sm" title="Save the current shared draft under this name" onClick={saveLabel}>
            Save
          </Button>
        </div>
        {labels.length === 0 ? (
          <p className="cp-muted">No shared versions yet.</p>
        ) : (
          labels.map((label) => (
            <div key={label.id} className="cp-item" data-label={label.id}>
              <span className="cp-item-name" title={`${label.name} — ${label.author}`}>
                {label.name}
              </span>
              <span className="cp-muted">{label.author}</span>
              <Button size="sm" variant="ghost" title="Restore this shared version. The current shared draft is saved first." onClick={() => session?.restoreLabel(label.id, displayName)}>
                Restore
              </Button>
            </div>
          ))
        )}
      </div>
      <div className="cp-section">
        <div className="cp-heading">Comments {activePath ? `— ${activePath}` : ''}</div>
        {!activePath ? (
          <p className="cp-muted">Open a file to comment on it.</p>
        ) : (
          <>
            <div className="cp-inline">
              <input value={comment} placeholder="Comment at the cursor…" onChange={(event) => setComment(event.target.value)} onKeyDown={onEnter(addComment)} />
              <Button size="sm" disabled={!comment.trim()} title="Anchor a comment at the editor cursor — it follows the text through everyone's edits" onClick={addComment}>
                Add
              </Button>
            </div>
            {comments.length === 0 ? (
              <p className="cp-muted">No comments on this file yet.</p>
            ) : (
              comments.map((c) => (
                <div key={c.id} className={`cp-comment${c.resolved ? ' cp-resolved' : ''}`} data-comment={c.id}>
                  <div className="cp-comment-head">
                    <span className="cp-dot" style={{ background: c.color }} />
                    <span>{c.author}</span>
                    {c.index !== null ? (
                      <button type="button" className="cp-link" onClick={() => jump(c.index!)}>
                        Jump
                      </button>
                    ) : (
                      <span className="cp-muted" title="The anchored text was deleted">
                        orphaned
                      </span>
                    )}
                    <button type="button" className="cp-link" title={c.resolved ? 'Reopen' : 'Resolve'} onClick={() => session?.setResolved(c.id, !c.resolved)}>
                      {c.resolved ? 'Reopen' : 'Resolve'}
                    </button>
                    <button type="button" className="kit-icon-button" aria-label="Delete comment" onClick={() => session?.removeComment(c.id)}>
                      <X size={12} />
                    </button>
                  </div>
                  <div className="cp-comment-text">{c.text}</div>
                </div>
              ))
            )}
          </>
        )}
      </div>
    </div>
  );
}

/** The "Live session" panel over the workspace's right edge. */
export function CollabPanel(props: CollabPanelProps) {
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      close.current();
    };
    // Caught before other handlers.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <aside className="cp-panel" aria-label="Live session">
      <div className="cp-header">
        <span>Live session</span>
        <button type="button" className="kit-icon-button" aria-label="Close collaboration panel" onClick={props.onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="cp-body">{props.collab.status === 'off' ? <StartView collab={props.collab} /> : <ActiveView {...props} />}</div>
    </aside>
  );
}

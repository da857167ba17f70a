import { useEffect, useState } from 'react';
import { AlertTriangle, Check, ChevronUp, File as FileIcon, X } from 'lucide-react';
import { useEngineStatus } from '../../bridge';
import { AnimatedDots, DockedToast, Tooltip } from '../../kit';
import type { ImportCounts, ImportQueueItem } from './importQueue';
import { useOptionalImportQueue } from './ImportQueueProvider';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The toast's one-line summary of the queue. */
export function importSummary(tasks: readonly ImportQueueItem[], counts: ImportCounts, active: boolean): string {
  if (active) {
    return counts.importing > 0 ? `Importing ${plural(counts.importing + counts.indexing, 'file')}` : `Analyzing ${counts.indexing} on this computer`;
  }
  if (counts.failed > 0) return `${counts.failed} failed`;
  const searchable = tasks.filter((t) => t.status === 'ready' && t.jobId !== null).length;
  if (searchable > 0) return `${searchable} ${searchable === 1 ? 'PDF' : 'PDFs'} ready to search`;
  if (counts.ready > 0) return `Imported ${counts.ready}`;
  return `${counts.duplicate} already in library`;
}

function TaskIcon({ status }: { status: ImportQueueItem['status'] }) {
  if (status === 'importing' || status === 'indexing') return <FileIcon size={14} />;
  if (status === 'ready') return <Check size={14} className="lib-ok" />;
  if (status === 'failed') return <AlertTriangle size={14} className="lib-warn" />;
  return <FileIcon size={14} className="lib-muted" />;
}

function taskNote(task: ImportQueueItem): string | null {
  switch (task.status) {
    case 'ready':
      return task.detail ?? 'Added';
    case 'duplicate':
      return task.detail ?? 'Already in library';
    case 'cancelled':
      return 'Cancelled';
    case 'failed':
      return task.detail ?? 'Failed';
    default:
      return null;
  }
}

/** The entries of a file that were not added, by name and reason, shown on request. */
function TaskReport({ name, lines }: { name: string; lines: readonly string[] }) {
  return (
    <details className="lib-toast-report">
      <summary aria-label={`Entries of ${name} not added`}>{`${lines.length} ${lines.length === 1 ? 'entry' : 'entries'} not added`}</summary>
      <ul className="lib-toast-report-lines">
        {lines.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
    </details>
  );
}

/** The import progress over the app shell, in the bottom-centre stack with the toasts; hidden while the queue is empty. */
export function ImportProgressToast(props: { onOpenLibrary?: () => void }) {
  return (
    <DockedToast>
      <ImportProgress {...props} />
    </DockedToast>
  );
}

function ImportProgress({ onOpenLibrary }: { onOpenLibrary?: () => void }) {
  const queue = useOptionalImportQueue();
  const status = useEngineStatus();
  const [expanded, setExpanded] = useState(true);
  const [shown, setShown] = useState(false);
  const count = queue?.tasks.length ?? 0;
  useEffect(() => {
    if (count === 0) {
      setShown(false);
      setExpanded(true);
      return;
    }
    const frame = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(frame);
  }, [count]);
  if (!queue || count === 0) return null;
  const { tasks, counts, active } = queue;
  const summary = importSummary(tasks, counts, active);
  const icon = active ? <FileIcon size={14} /> : counts.failed > 0 ? <AlertTriangle size={14} className="lib-warn" /> : <Check size={14} className="lib-ok" />;
  const dismiss = (
    <Tooltip label="Dismiss">
      <button type="button" className="lib-icon-button" aria-label="Dismiss import progress" onClick={queue.dismiss}>
        <X size={14} />
      </button>
    </Tooltip>
  );
  const summaryText = (
    <>
      {summary}
      {active && <AnimatedDots />}
    </>
  );
  if (!expanded) {
    return (
      <div className={`lib-toast lib-toast-collapsed${shown ? ' lib-toast-in' : ''}`} role="status" aria-label="Import progress">
        {icon}
        <Tooltip label="Show import details">
          <button type="button" className="lib-toast-summary" onClick={() => setExpanded(true)}>
            {summaryText}
          </button>
        </Tooltip>
        <Tooltip label="Show import details">
          <button type="button" className="lib-icon-button" aria-label="Show import details" onClick={() => setExpanded(true)}>
            <ChevronUp size={14} />
          </button>
        </Tooltip>
        {!active && dismiss}
      </div>
    );
  }
  return (
    <div className={`lib-toast${shown ? ' lib-toast-in' : ''}`} role="status" aria-label="Import progress">
      <div className="lib-toast-head">
        {icon}
        <button type="button" className="lib-toast-summary" disabled={!onOpenLibrary} onClick={onOpenLibrary}>
          {summaryText}
        </button>
        {active ? (
          <Tooltip label="Hide — analysis continues in the background">
            <button type="button" className="lib-text-button" onClick={() => setExpanded(false)}>
              Hide — analysis continues in the background
            </button>
          </Tooltip>
        ) : (
          dismiss
        )}
      </div>
      {active && status === 'unreachable' && (
        <div className="lib-toast-warning">
          <AlertTriangle size={12} /> Indexing paused — waiting for the engine to reconnect
        </div>
      )}
      <ul className="lib-toast-tasks">
        {tasks.map((task) => {
          const note = taskNote(task);
          return (
            <li key={task.id} className="lib-toast-task" data-status={task.status}>
              <TaskIcon status={task.status} />
              <div className="lib-toast-task-text">
                <span className="lib-toast-name" title={task.name}>
                  {task.name}
                </span>
                {note !== null && <span className={task.status === 'failed' ? 'lib-warn' : 'lib-muted'}>{note}</span>}
                {task.report && task.report.length > 0 && <TaskReport name={task.name} lines={task.report} />}
              </div>
              {(task.status === 'queued' || task.status === 'importing') && (
                <button type="button" className="lib-icon-button" aria-label={`Cancel importing ${task.name}`} onClick={() => queue.cancel(task.id)}>
                  <X size={12} />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {tasks.some((t) => t.status === 'failed' && t.paperId) && <div className="lib-toast-foot lib-muted">Open the Library to retry from each reference.</div>}
    </div>
  );
}

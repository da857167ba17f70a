// The compile controls of the workspace toolbar: the button and the status line beside it.
import type { ReactNode } from 'react';
import { Loader2, Play } from 'lucide-react';
import { Button } from '../../kit';
import { issueJumpTarget, type CompileIssue, type IssueSummary } from './compileLog';
import type { CompileState } from './compileController';

export interface CompileButtonInput {
  projectOpen: boolean;
  markdownTarget: string | null;
  compileTarget: string | null;
  bridgeAvailable: boolean;
  busy: boolean;
  backgroundReady: boolean;
}

/** Whether the compile button is disabled, and its tooltip. */
export function compileButtonState({ projectOpen, markdownTarget, compileTarget, bridgeAvailable, busy, backgroundReady }: CompileButtonInput): { disabled: boolean; title: string } {
  const disabled = markdownTarget ? !projectOpen : !projectOpen || !compileTarget || !bridgeAvailable || busy;
  const title = !projectOpen
    ? 'Open a manuscript workspace first'
    : markdownTarget
      ? `Preview ${markdownTarget}`
      : compileTarget
        ? !bridgeAvailable
          ? 'LaTeX compile bridge is unavailable'
          : backgroundReady
            ? `Open latest background build for ${compileTarget}`
            : `Compile ${compileTarget}`
        : 'Choose or open a TeX file first';
  return { disabled, title };
}

export interface CompileToolbarProps {
  button: CompileButtonInput;
  compile: CompileState;
  summary: IssueSummary;
  onCompile: () => void;
  onJump: (issue: CompileIssue) => void;
  onShowLog: () => void;
  /** Controls placed after the compile controls (the pane's view switch, the history button). */
  children?: ReactNode;
}

export function CompileToolbar({ button, compile, summary, onCompile, onJump, onShowLog, children }: CompileToolbarProps) {
  const { disabled, title } = compileButtonState(button);
  return (
    <div className="ws-toolbar" data-testid="workspace-toolbar">
      <Button size="sm" disabled={disabled} title={title} aria-busy={button.busy} onClick={onCompile}>
        {button.busy ? <Loader2 size={13} className="ws-spin" /> : <Play size={13} />} {button.busy ? 'Compiling…' : button.markdownTarget ? 'Preview' : 'Compile'}
      </Button>
      <CompileStatusLine compile={compile} summary={summary} backgroundReady={button.backgroundReady} target={button.compileTarget} onJump={onJump} onShowLog={onShowLog} />
      {children}
    </div>
  );
}

interface StatusLineProps {
  compile: CompileState;
  summary: IssueSummary;
  backgroundReady: boolean;
  target: string | null;
  onJump: (issue: CompileIssue) => void;
  onShowLog: () => void;
}

export function CompileStatusLine({ compile, summary, backgroundReady, target, onJump, onShowLog }: StatusLineProps) {
  const secs = compile.elapsed > 0 ? `${compile.elapsed}s` : '';
  let body: ReactNode = null;
  if (compile.mode === 'background') body = <span>Background build… {secs}</span>;
  else if (compile.mode && compile.progress && compile.progress.downloaded > 0)
    body = (
      <span title={`Fetching ${compile.progress.file} — one-time, cached after this compile`}>
        Downloading LaTeX packages… {compile.progress.downloaded}
        {secs && ` · ${secs}`}
      </span>
    );
  else if (compile.mode)
    body = (
      <span>
        Building… {secs}
        {compile.elapsed > 15 && ' — first compile fetches LaTeX packages (one-time)'}
      </span>
    );
  else if (compile.error) {
    const issue = summary.primaryIssue;
    const jump = issue ? issueJumpTarget(issue, target) : null;
    const shown = issue ? `${issue.file ?? target ?? '?'}${issue.line != null ? `:${issue.line}` : ''}` : '';
    body = (
      <>
        {issue ? (
          <button type="button" className="ws-status-issue" title={`Jump to ${jump ? `${jump.file}:${jump.line}` : shown}${issue.detail ? `\n${issue.detail}` : ''}`} onClick={() => onJump(issue)}>
            {shown} {issue.message}
          </button>
        ) : (
          <span title={compile.error}>{compile.error.split('\n')[0]}</span>
        )}
        <Button size="sm" variant="ghost" onClick={onShowLog}>
          View log
        </Button>
      </>
    );
  } else if (summary.warnings > 0)
    body = (
      <button type="button" className="ws-status-warnings" title="View compile log" onClick={onShowLog}>
        ⚠ {summary.warnings}
      </button>
    );
  else if (backgroundReady) body = <span>PDF ready</span>;
  else if (compile.backgroundError) body = <span title={compile.backgroundError}>Background build failed</span>;
  return (
    <div className="ws-status" data-testid="compile-status">
      {body}
    </div>
  );
}

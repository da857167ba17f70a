import { Dialog, DialogBody, DialogHeader } from '../kit';

export type ManuscriptFormat = 'markdown' | 'latex';

/** The starting format of a new, empty manuscript folder; "Skip" dismisses it. */
export function FormatPicker({ projectName, onChoose, onSkip }: { projectName: string; onChoose: (format: ManuscriptFormat) => void; onSkip: () => void }) {
  return (
    <Dialog label="Choose a starting format" onClose={onSkip}>
      <DialogHeader title="Choose a starting format" closeLabel="Skip" onClose={onSkip} />
      <DialogBody>
        <p>Start “{projectName || 'this manuscript'}” in one of these formats. You can add more files anytime.</p>
        <div className="ws-formats">
          <button type="button" className="ws-format" onClick={() => onChoose('markdown')}>
            <strong>Markdown</strong>
            <span>Lightweight prose with simple, readable syntax.</span>
          </button>
          <button type="button" className="ws-format" onClick={() => onChoose('latex')}>
            <strong>LaTeX</strong>
            <span>Full typesetting — math, figures, and citations.</span>
          </button>
          <button type="button" className="ws-format" disabled>
            <strong>Word</strong> <span className="kit-pill">Coming soon</span>
            <span>.docx editing isn’t available yet.</span>
          </button>
        </div>
      </DialogBody>
    </Dialog>
  );
}

import { useEffect, useRef, useState } from 'react';
import { oskel, errorText } from '../../bridge';
import { Button, Dialog, DialogBody, DialogFooter, DialogForm, DialogHeader } from '../../kit';
import { isValidDateKey } from '../model/dates';
import type { NewReviewEntry } from './reviewsModel';

const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

/** A review's submission, venue, due date and optional PDF. */
export function NewReviewDialog({ onClose, onCreate }: { onClose: () => void; onCreate: (entry: NewReviewEntry) => Promise<boolean> }) {
  const [title, setTitle] = useState('');
  const [venue, setVenue] = useState('');
  const [due, setDue] = useState('');
  const [pdf, setPdf] = useState<string | null>(null);
  const [pickError, setPickError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement | null>(null);
  const pick = oskel()?.library?.pickPdfs;
  useEffect(() => field.current?.focus(), []);

  const choose = async () => {
    setPickError(null);
    try {
      const paths = await pick?.();
      if (Array.isArray(paths) && paths[0]) setPdf(paths[0]);
    } catch (e) {
      setPickError(errorText(e));
    }
  };
  const submit = async () => {
    if (title.trim() === '' || busy) return;
    setBusy(true);
    const created = await onCreate({ title, venueName: venue, dueDate: isValidDateKey(due) ? due : undefined, pdfPath: pdf ?? undefined });
    if (!created) setBusy(false);
  };

  return (
    <Dialog onClose={onClose} label="New review" className="review-dialog">
      <DialogForm onSubmit={() => void submit()}>
        <DialogHeader title="New review" onClose={onClose} closeLabel="Cancel" />
        <DialogBody>
          <label className="review-field">
            <span>Submission</span>
            <input ref={field} value={title} placeholder="Paper title or submission ID" onChange={(e) => setTitle(e.target.value)} />
          </label>
          <label className="review-field">
            <span>Venue</span>
            <input value={venue} placeholder="ICML 2026" onChange={(e) => setVenue(e.target.value)} />
          </label>
          <label className="review-field">
            <span>Due date</span>
            <input type="date" value={due} onChange={(e) => setDue(e.target.value)} />
          </label>
          <div className="review-field">
            <span>Manuscript PDF</span>
            <div className="review-pdf-pick">
              <Button variant="secondary" size="sm" disabled={!pick} onClick={() => void choose()}>
                Choose PDF
              </Button>
              <span className="planning-muted" title={pdf ?? undefined}>
                {pdf ? baseName(pdf) : 'Optional'}
              </span>
            </div>
            {pickError && <div className="planning-error">{pickError}</div>}
          </div>
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={busy || title.trim() === ''}>
            {busy ? 'Creating...' : 'Create'}
          </Button>
        </DialogFooter>
      </DialogForm>
    </Dialog>
  );
}

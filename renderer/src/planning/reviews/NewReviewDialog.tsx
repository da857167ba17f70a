import { useEffect, useRef, useState } from 'react';
import { CalendarDays } from 'lucide-react';
import { oskel, errorText } from '../../bridge';
import { DeadlineButton } from '../deadline';
import { Button, Dialog, DialogBody, DialogFooter, DialogForm, DialogHeader } from '../../kit';
import { isValidDateKey } from '../model/dates';
import type { NewReviewEntry } from './reviewsModel';

const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

/** A review's submission, venue, due date and optional PDF. */
export function NewReviewDialog({ onClose, onCreate }: { onClose: () => void; onCreate: (entry: NewReviewEntry) => Promise<boolean> }) {
  const [title, setTitle] = useState('');
  const [venue, setVenue] = useState('');
  // Typed as YYYY-MM-DD or chosen in the calendar: a native date input takes no typing in WebKitGTK.
  const [due, setDue] = useState('');
  const [dueError, setDueError] = useState(false);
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
    const dueDate = due.trim();
    if (dueDate !== '' && !isValidDateKey(dueDate)) {
      setDueError(true);
      return;
    }
    setBusy(true);
    const created = await onCreate({ title, venueName: venue, dueDate: dueDate === '' ? undefined : dueDate, pdfPath: pdf ?? undefined });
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
          <div className="review-field">
            <label htmlFor="review-due-date">Due date</label>
            <div className="review-date-row">
              <input
                id="review-due-date"
                value={due}
                placeholder="YYYY-MM-DD"
                inputMode="numeric"
                autoComplete="off"
                aria-invalid={dueError || undefined}
                onChange={(e) => {
                  setDue(e.target.value);
                  setDueError(false);
                }}
              />
              <DeadlineButton
                deadline={isValidDateKey(due.trim()) ? due.trim() : null}
                title="Choose a date"
                onSet={(date) => {
                  setDue(date);
                  setDueError(false);
                }}
                onClear={() => setDue('')}
              >
                <CalendarDays size={14} />
              </DeadlineButton>
            </div>
            {dueError && (
              <div className="planning-error" role="alert">
                Not a date: type it as YYYY-MM-DD
              </div>
            )}
          </div>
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

import { useEffect, useRef } from 'react';

export const NOTES_SAVE_MS = 600;

/**
 * The notes of one review. Text is saved 600 ms after the last edit, when the area loses focus,
 * and at once when the editor goes away; the area is not refreshed from outside while shown.
 */
export function ReviewNotesEditor({ value, onSave }: { value: string; onSave: (text: string) => void }) {
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const save = useRef(onSave);
  save.current = onSave;

  const flush = () => {
    clearTimeout(timer.current);
    if (pending.current === null) return;
    const text = pending.current;
    pending.current = null;
    save.current(text);
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => () => flushRef.current(), []);

  return (
    <textarea
      className="review-notes"
      rows={8}
      spellCheck
      placeholder="Write your review notes…"
      aria-label="Review notes"
      defaultValue={value}
      onChange={(e) => {
        pending.current = e.target.value;
        clearTimeout(timer.current);
        timer.current = setTimeout(flush, NOTES_SAVE_MS);
      }}
      onBlur={flush}
    />
  );
}

import { useEffect, useRef } from 'react';
import { unsavedWork } from '../../bridge';

export const NOTES_SAVE_MS = 600;

/**
 * The notes of one review. Text is saved 600 ms after the last edit, when the area loses focus,
 * at once when the editor goes away, and before the page goes; the area is not refreshed from
 * outside while shown. `onSave` may return a promise that ends when the text is stored.
 */
export function ReviewNotesEditor({ value, onSave }: { value: string; onSave: (text: string) => Promise<unknown> | void }) {
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const saving = useRef<Promise<unknown> | void>(undefined);
  const save = useRef(onSave);
  save.current = onSave;

  const flush = () => {
    clearTimeout(timer.current);
    if (pending.current !== null) {
      const text = pending.current;
      pending.current = null;
      saving.current = save.current(text);
    }
    return saving.current;
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => {
    const unregister = unsavedWork.register({ flush: () => flushRef.current() });
    return () => {
      unregister();
      flushRef.current();
    };
  }, []);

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

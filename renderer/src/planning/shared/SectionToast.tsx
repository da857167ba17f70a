import { useCallback, useEffect, useRef, useState } from 'react';
import { DockedToast } from '../../kit';

export const SECTION_TOAST_MS = 6000;

export interface SectionToastState {
  text: string;
  undo?: () => void;
}

/** One notice at a time at the bottom of a section; a newer one replaces it. */
export function useSectionToast() {
  const [toast, setToast] = useState<(SectionToastState & { id: number }) | null>(null);
  const next = useRef(0);
  const show = useCallback((text: string, undo?: () => void) => setToast({ text, undo, id: ++next.current }), []);
  const hide = useCallback(() => setToast(null), []);
  return { toast, show, hide };
}

/** `visible` is false while the section's tab is hidden: the notice keeps its time but is not drawn over another tab. */
export function SectionToast({ toast, onHide, visible = true }: { toast: (SectionToastState & { id: number }) | null; onHide: () => void; visible?: boolean }) {
  const id = toast?.id;
  useEffect(() => {
    if (id === undefined) return;
    const timer = setTimeout(onHide, SECTION_TOAST_MS);
    return () => clearTimeout(timer);
  }, [id, onHide]);
  if (!toast || !visible) return null;
  return (
    <DockedToast>
      <div className="planning-toast" role="status">
        <span>{toast.text}</span>
        {toast.undo && (
          <button
            type="button"
            onClick={() => {
              toast.undo?.();
              onHide();
            }}
          >
            Undo
          </button>
        )}
      </div>
    </DockedToast>
  );
}

import { useRef, useState, type ReactNode } from 'react';
import { DeadlinePicker } from './DeadlinePicker';

interface DeadlineButtonProps {
  deadline?: string | null;
  onSet?: (date: string) => void;
  onClear?: () => void;
  title?: string;
  className?: string;
  children: ReactNode;
}

/** A button that opens the date picker; its presses and drags never reach the row under it. */
export function DeadlineButton({ deadline, onSet, onClear, title, className = '', children }: DeadlineButtonProps) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const close = () => {
    // The focus would go with the picker: the keyboard carries on from the button instead.
    if (document.activeElement?.closest('.deadline-picker-layer')) button.current?.focus({ preventScroll: true });
    setAnchor(null);
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`deadline-button ${className}`}
        // The window draws the nearest title itself at the pointer's next move, over the picker
        // the press opened: an empty one, while the picker is open, hides the row's as well.
        title={anchor ? '' : (title ?? 'Set a target deadline')}
        disabled={!onSet}
        draggable
        onDragStart={(e) => {
          e.preventDefault();
          e.stopPropagation();
        }}
        onDoubleClick={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          setAnchor(e.currentTarget.getBoundingClientRect());
        }}
      >
        {children}
      </button>
      {anchor && onSet && (
        <DeadlinePicker
          value={deadline}
          anchor={anchor}
          onCommit={(date) => {
            close();
            onSet(date);
          }}
          onClear={
            deadline && onClear
              ? () => {
                  close();
                  onClear();
                }
              : undefined
          }
          onCancel={close}
        />
      )}
    </>
  );
}

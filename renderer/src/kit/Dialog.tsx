import { useEffect, useRef, type FormEvent, type ReactNode } from 'react';
import { useEscapeLayer } from './overlays';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { Button } from './Button';
import { useFocusTrap } from './focusTrap';
import { useViewActive } from './viewActive';

interface DialogProps {
  onClose: () => void;
  label: string;
  dismissible?: boolean;
  /** Hidden while its view is (false: a question about an action taken elsewhere, shown anyway). */
  followsView?: boolean;
  className?: string;
  children?: ReactNode;
}

/** A modal dialog over a dimmed backdrop; Escape and backdrop presses close it when dismissible. */
export function Dialog({ onClose, label, dismissible = true, followsView = true, className = '', children }: DialogProps) {
  const panel = useRef<HTMLDivElement | null>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // A dialog of a hidden tab waits, unseen and inert, until its tab is shown again.
  const shown = useViewActive() || !followsView;
  useFocusTrap(panel, shown);

  useEscapeLayer(dismissible ? () => close.current() : null, shown);

  return createPortal(
    <div
      className="kit-backdrop"
      hidden={!shown}
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // The press would move the focus to the page after the trap gave it back.
        event.preventDefault();
        if (dismissible) close.current();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`kit-dialog ${className}`}
        onMouseDown={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function DialogHeader({ title, onClose, closeLabel = 'Close' }: { title: ReactNode; onClose?: () => void; closeLabel?: string }) {
  return (
    <div className="kit-dialog-header">
      <div className="kit-dialog-title">{title}</div>
      {onClose && (
        <button type="button" className="kit-icon-button" aria-label={closeLabel} onClick={onClose}>
          <X size={14} />
        </button>
      )}
    </div>
  );
}

export function DialogBody({ children }: { children?: ReactNode }) {
  return <div className="kit-dialog-body">{children}</div>;
}

export function DialogFooter({ children }: { children?: ReactNode }) {
  return <div className="kit-dialog-footer">{children}</div>;
}

/** A form inside a dialog: Enter submits, the page never navigates. */
export function DialogForm({ onSubmit, children }: { onSubmit: () => void; children?: ReactNode }) {
  return (
    <form
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );
}

interface ConfirmDialogProps {
  title: ReactNode;
  body?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  body,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  danger = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const confirm = useRef<HTMLButtonElement | null>(null);
  useEffect(() => confirm.current?.focus(), []);
  return (
    // A hidden workspace asks this when the Plan or the rail removes its manuscript: it must show.
    <Dialog onClose={onCancel} label={typeof title === 'string' ? title : confirmLabel} className="kit-confirm" followsView={false}>
      <DialogHeader title={title} />
      {body !== undefined && <DialogBody>{body}</DialogBody>}
      <DialogFooter>
        <Button variant="ghost" onClick={onCancel}>
          {cancelLabel}
        </Button>
        <Button ref={confirm} variant={danger ? 'danger' : 'primary'} onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </DialogFooter>
    </Dialog>
  );
}

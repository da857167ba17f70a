import { useRef, useState } from 'react';
import { Languages } from 'lucide-react';
import { MenuItem, Popover, ShimmerText } from '../../kit';
import { TRANSLATION_LANGUAGES } from '../languages';
import { translationStatus, type TranslationState } from './pdfTranslation';

/** The translated view's progress: translating, failed (the error as hover text) or done. */
export function TranslationStatusView({ state }: { state: Pick<TranslationState, 'loading' | 'done' | 'total' | 'error'> }) {
  const status = translationStatus(state);
  if (!status) return null;
  if (status.kind === 'loading')
    return (
      <span className="reader-translation-status" aria-live="polite">
        <ShimmerText>{status.text}</ShimmerText>
      </span>
    );
  if (status.kind === 'failed')
    return (
      <span className="reader-translation-status reader-translation-failed" title={status.error}>
        Translation failed
      </span>
    );
  return <span className="reader-translation-status">{status.text}</span>;
}

/** The plain view's Translate menu: each language opens a translated view in its own tab. */
export function TranslateMenu({ onChoose }: { onChoose: (code: string) => void }) {
  const [open, setOpen] = useState(false);
  // Pointer-down comes before the popover's outside-press check: a press on the button toggles.
  const onTrigger = useRef(false);
  return (
    <span className="reader-translate">
      <button
        type="button"
        className="kit-button kit-button-ghost kit-button-sm"
        aria-expanded={open}
        aria-haspopup="menu"
        onPointerDown={() => (onTrigger.current = true)}
        onClick={() => {
          onTrigger.current = false;
          setOpen((o) => !o);
        }}
      >
        <Languages size={14} /> Translate
      </button>
      {open && (
        <Popover onClose={() => !onTrigger.current && setOpen(false)} closeOnEscape width={160} role="menu" aria-label="Translate" padding="xs" anchorClassName="reader-translate-menu">
          {TRANSLATION_LANGUAGES.map((l) => (
            <MenuItem
              key={l.code}
              label={l.label}
              onPress={() => {
                setOpen(false);
                onChoose(l.code);
              }}
            />
          ))}
        </Popover>
      )}
    </span>
  );
}

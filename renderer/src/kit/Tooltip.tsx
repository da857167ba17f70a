import {
  cloneElement,
  isValidElement,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { tooltipPosition, type Side } from './position';

interface TooltipProps {
  label: ReactNode;
  side?: Side;
  delay?: number;
  disabled?: boolean;
  children: ReactNode;
}

type ChildProps = {
  onPointerDown?: (e: PointerEvent) => void;
  onKeyDown?: (e: KeyboardEvent) => void;
  onMouseEnter?: (e: MouseEvent) => void;
  onMouseLeave?: (e: MouseEvent) => void;
  onFocus?: (e: FocusEvent) => void;
  onBlur?: (e: FocusEvent) => void;
  'aria-label'?: string;
  'aria-labelledby'?: string;
  'aria-describedby'?: string;
  children?: ReactNode;
};

function hasAccessibleName(props: ChildProps): boolean {
  if (props['aria-label'] || props['aria-labelledby']) return true;
  const text = props.children;
  return typeof text === 'string' ? text.trim() !== '' : typeof text === 'number' || Array.isArray(text) || isValidElement(text);
}

const ACTIVATES = new Set(['Enter', ' ']);

/** A label shown over (or beside) its single child after a short delay on hover or keyboard focus. */
export function Tooltip({ label, side = 'top', delay = 150, disabled = false, children }: TooltipProps) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Set by a press: the tooltip stays away until the pointer comes in again or focus goes, so it
  // never covers what the press opened.
  const pressed = useRef(false);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const id = useId();

  useEffect(() => () => clearTimeout(timer.current), []);

  useLayoutEffect(() => {
    const tip = tipRef.current;
    if (!anchor || !tip) return;
    const at = tooltipPosition(side, anchor, { width: tip.offsetWidth, height: tip.offsetHeight }, {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    setPosition({ left: at.left, top: at.top });
  }, [anchor, side]);

  if (disabled || !isValidElement(children)) return <>{children}</>;
  const child = children as ReactElement<ChildProps>;
  const props = child.props;

  const open = (target: Element) => {
    clearTimeout(timer.current);
    if (pressed.current) return;
    timer.current = setTimeout(() => {
      setPosition(null);
      setAnchor(target.getBoundingClientRect());
    }, delay);
  };
  const close = () => {
    clearTimeout(timer.current);
    setAnchor(null);
    setPosition(null);
  };
  const press = () => {
    pressed.current = true;
    close();
  };

  const named = hasAccessibleName(props);
  const extra: ChildProps = {
    onPointerDown: (e) => {
      props.onPointerDown?.(e);
      press();
    },
    onKeyDown: (e) => {
      props.onKeyDown?.(e);
      if (ACTIVATES.has(e.key)) press();
    },
    onMouseEnter: (e) => {
      props.onMouseEnter?.(e);
      pressed.current = false;
      open(e.currentTarget);
    },
    onMouseLeave: (e) => {
      props.onMouseLeave?.(e);
      close();
    },
    onFocus: (e) => {
      props.onFocus?.(e);
      if (e.currentTarget.matches(':focus-visible')) open(e.currentTarget);
    },
    onBlur: (e) => {
      props.onBlur?.(e);
      pressed.current = false;
      close();
    },
  };
  if (!named && typeof label === 'string') extra['aria-label'] = label;
  if (named && anchor) extra['aria-describedby'] = id;

  return (
    <>
      {cloneElement(child, extra)}
      {anchor &&
        createPortal(
          <div
            ref={tipRef}
            id={id}
            role="tooltip"
            className="kit-tooltip"
            style={{ left: position?.left ?? 0, top: position?.top ?? 0, opacity: position ? 1 : 0 }}
          >
            {label}
          </div>,
          document.body,
        )}
    </>
  );
}

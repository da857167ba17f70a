import { useEffect, useRef, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { useEscapeLayer } from './overlays';
import { popoverPointStyle } from './position';

interface PopoverProps {
  onClose: () => void;
  closeOnEscape?: boolean;
  anchorClassName?: string;
  point?: { x: number; y: number } | null;
  placement?: 'below' | 'above';
  width?: number;
  estHeight?: number;
  radius?: 'card' | 'control';
  padding?: 'none' | 'xs' | 'sm';
  shadow?: 'lg' | 'xl';
  role?: string;
  /** A context menu at the pointer: a clear layer under it takes the pointer, so the page
   * below shows no hover and no title tooltip over the menu until it closes. */
  shield?: boolean;
  /** The control that opens it. A press on it is no press outside: its own click toggles the
   * panel, which a close on the press would undo by opening it again. */
  trigger?: RefObject<HTMLElement | null>;
  'aria-label'?: string;
  children?: ReactNode;
}

/** A floating panel closed by any press outside it (and Escape when asked). */
export function Popover({
  onClose,
  closeOnEscape = false,
  anchorClassName = '',
  point,
  placement = 'below',
  width,
  estHeight = 8,
  radius = 'card',
  padding = 'none',
  shadow = 'lg',
  role,
  shield = false,
  trigger,
  children,
  ...rest
}: PopoverProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      const panel = ref.current;
      if (!panel || panel.contains(event.target as Node)) return;
      if (trigger?.current?.contains(event.target as Node)) return;
      // A modal dialog opened over the panel (a question about a choice made in it) takes the
      // press: answering it is not a press beside the panel.
      const layer = event.target instanceof Element ? event.target.closest('.kit-backdrop') : null;
      if (layer && !layer.contains(panel)) return;
      close.current();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [trigger]);
  useEscapeLayer(() => close.current(), closeOnEscape);

  // A choice made in the panel (or a press beside it on nothing focusable) would leave the
  // keyboard focus on the page's body: it goes back to where it was when the panel opened.
  useEffect(() => {
    const panel = ref.current;
    const opener = document.activeElement;
    return () => {
      const active = document.activeElement;
      const lost = !active || active === document.body || Boolean(panel?.contains(active));
      if (lost && opener instanceof HTMLElement && opener !== document.body && opener.isConnected) {
        opener.focus({ preventScroll: true });
      }
    };
  }, []);

  let style: CSSProperties = { width };
  if (point) {
    style = {
      ...style,
      position: 'fixed',
      ...popoverPointStyle(point, placement, width ?? 0, estHeight, { width: window.innerWidth, height: window.innerHeight }),
    };
  }
  const classes = [
    'kit-popover',
    `kit-radius-${radius}`,
    `kit-pad-${padding}`,
    `kit-shadow-${shadow}`,
    point ? '' : `kit-popover-anchored ${anchorClassName}`,
  ].join(' ');
  const panel = (
    <div ref={ref} className={classes} style={style} role={role} aria-label={rest['aria-label']}>
      {children}
    </div>
  );
  if (!shield) return panel;
  return (
    <>
      {/* A press on it closes the menu (above); a right-click there opens no other menu. */}
      <div className="kit-popover-shield" onContextMenu={(event) => event.preventDefault()} />
      {panel}
    </>
  );
}

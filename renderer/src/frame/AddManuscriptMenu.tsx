import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { FilePlus, FolderOpen, Server } from 'lucide-react';
import { platformWords, Popover, Tooltip } from '../kit';
import { NewManuscriptDialog } from '../planning/dialogs/NewManuscriptDialog';
import { addMenuPosition, ADD_MENU_WIDTH } from './homeModel';

export const HOVER_CLOSE_MS = 140;
const MENU_MARGIN = 8;

interface AddManuscriptMenuProps {
  onCreate?: (name: string, location?: string) => void;
  onOpenFolder?: () => void;
  onConnectSsh?: () => void;
  placement?: 'right-start' | 'bottom-center';
  hover?: boolean;
  label: string;
  tooltip?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/** New, open or connect: the menu shared by the rail and the home screen. */
export function AddManuscriptMenu({ onCreate, onOpenFolder, onConnectSsh, placement = 'right-start', hover = false, label, tooltip, className = '', children }: AddManuscriptMenuProps) {
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);
  const [dialog, setDialog] = useState<'new' | 'ssh' | null>(null);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const lastPress = useRef<EventTarget | null>(null);
  const layer = useRef<HTMLDivElement | null>(null);
  // Beside a trigger low in the window (the rail's, under many manuscripts) the menu would run
  // off the bottom: it moves up until it fits, before it is painted.
  useLayoutEffect(() => {
    // The popover sits absolutely inside the layer, which has no height of its own.
    const height = layer.current?.firstElementChild?.getBoundingClientRect().height;
    if (!point || !height) return;
    const fit = Math.round(Math.max(MENU_MARGIN, Math.min(point.y, window.innerHeight - height - MENU_MARGIN)));
    if (fit !== point.y) setPoint({ x: point.x, y: fit });
  }, [point]);

  useEffect(() => () => clearTimeout(closeTimer.current), []);
  // The popover closes on any press outside it; a press on the trigger toggles instead. Window
  // capture runs before the popover's document listener, so the target is known in time.
  useEffect(() => {
    if (!point) return;
    const seen = (event: MouseEvent) => {
      lastPress.current = event.target;
    };
    const key = () => {
      lastPress.current = null;
    };
    lastPress.current = null;
    window.addEventListener('mousedown', seen, true);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('mousedown', seen, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [point]);
  const onOutside = () => {
    if (trigger.current && lastPress.current instanceof Node && trigger.current.contains(lastPress.current)) return;
    close();
  };
  const open = () => {
    const rect = trigger.current?.getBoundingClientRect();
    if (rect) setPoint(addMenuPosition(rect, placement));
  };
  const close = () => {
    clearTimeout(closeTimer.current);
    setPoint(null);
  };
  const cancelClose = () => clearTimeout(closeTimer.current);
  const scheduleClose = () => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setPoint(null), HOVER_CLOSE_MS);
  };
  const hoverHandlers = hover ? { onMouseEnter: () => (cancelClose(), open()), onMouseLeave: scheduleClose } : {};

  const items = [
    onCreate && { id: 'new', icon: FilePlus, title: 'New manuscript', caption: 'A fresh folder — pick Markdown or LaTeX to start', run: () => setDialog('new') },
    onOpenFolder && { id: 'open', icon: FolderOpen, title: 'Open manuscript', caption: `An existing folder on ${platformWords().thisComputer}`, run: onOpenFolder },
    onConnectSsh && { id: 'ssh', icon: Server, title: 'Connect via SSH', caption: 'Edit files on a remote host', run: onConnectSsh },
  ].filter(Boolean) as { id: string; icon: typeof FilePlus; title: string; caption: string; run: () => void }[];

  const button = (
    <button
      ref={trigger}
      type="button"
      aria-label={label}
      aria-haspopup="menu"
      aria-expanded={point !== null}
      className={className}
      onClick={() => (point ? (hover ? undefined : close()) : open())}
    >
      {children}
    </button>
  );

  return (
    <span className="add-menu-frame" {...hoverHandlers}>
      {tooltip && !point ? (
        <Tooltip label={tooltip} side="right" delay={0}>
          {button}
        </Tooltip>
      ) : (
        button
      )}
      {point && (
        <div ref={layer} className="add-menu-layer" style={{ left: point.x, top: point.y }} onMouseEnter={hover ? cancelClose : undefined} onMouseLeave={hover ? scheduleClose : undefined}>
          <Popover onClose={onOutside} closeOnEscape width={ADD_MENU_WIDTH} padding="xs" shadow="xl" role="menu" aria-label="Add manuscript">
            <div className="add-menu-heading">Add manuscript</div>
            {items.map((item) => (
              <button
                key={item.id}
                type="button"
                role="menuitem"
                className="add-menu-item"
                onClick={() => {
                  close();
                  item.run();
                }}
              >
                <item.icon size={16} />
                <span className="add-menu-text">
                  <span className="add-menu-title">{item.title}</span>
                  <span className="add-menu-caption">{item.caption}</span>
                </span>
              </button>
            ))}
          </Popover>
        </div>
      )}
      {dialog === 'new' && onCreate && (
        <NewManuscriptDialog
          onClose={() => setDialog(null)}
          onCreate={(name, location) => {
            setDialog(null);
            onCreate(name, location);
          }}
        />
      )}
    </span>
  );
}

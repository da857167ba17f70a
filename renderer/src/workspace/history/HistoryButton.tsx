import { useRef, useState } from 'react';
import { History } from 'lucide-react';
import type { VersionEntry } from '../../bridge';
import { Popover } from '../../kit';
import { VersionHistoryList, type HistoryListProps } from './VersionHistoryList';

const WIDTH = 360;
const MAX_HEIGHT = 420;
const MARGIN = 8;

/** The toolbar's "History" button and its popover list of versions. */
export function HistoryButton(props: HistoryListProps) {
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const toggle = () => {
    if (point !== null) return setPoint(null);
    const rect = button.current?.getBoundingClientRect();
    if (!rect) return;
    const x = Math.max(MARGIN, Math.min(rect.left, window.innerWidth - WIDTH - MARGIN));
    const y = Math.max(MARGIN, Math.min(rect.bottom + 6, window.innerHeight - MAX_HEIGHT - MARGIN));
    setPoint({ x, y });
  };
  const open = (version: VersionEntry, path?: string) => {
    setPoint(null);
    props.onOpenVersion(version, path);
  };
  return (
    <>
      <button ref={button} type="button" className="ws-toolbar-button vh-history-button" title="Version history" aria-label="Version history" aria-expanded={point !== null} onClick={toggle}>
        <History size={14} /> History
      </button>
      {point && (
        <div className="vh-popover-frame" style={{ position: 'fixed', left: point.x, top: point.y, zIndex: 900 }}>
          <Popover onClose={() => setPoint(null)} closeOnEscape trigger={button} width={WIDTH} role="dialog" aria-label="Version history">
            <div className="vh-popover-scroll" style={{ maxHeight: MAX_HEIGHT }}>
              <VersionHistoryList {...props} onOpenVersion={open} />
            </div>
          </Popover>
        </div>
      )}
    </>
  );
}

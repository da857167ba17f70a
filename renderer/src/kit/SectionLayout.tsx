import { useEffect, useState, type ReactNode, type Ref } from 'react';
import { createPortal } from 'react-dom';
import { createEmitter } from '../bridge';

interface SectionLayoutProps {
  left?: ReactNode;
  centerBar?: ReactNode;
  center?: ReactNode;
  right?: ReactNode;
  statusBar?: ReactNode;
  className?: string;
  centerRef?: Ref<HTMLDivElement>;
  children?: ReactNode;
}

/** The three-column layout shared by every view; plain children when no pane is given. */
export function SectionLayout({ left, centerBar, center, right, statusBar, className = '', centerRef, children }: SectionLayoutProps) {
  if (left === undefined && centerBar === undefined && center === undefined && right === undefined) {
    return <div className={`kit-section ${className}`}>{children}</div>;
  }
  return (
    <div className={`kit-section kit-section-columns ${className}`}>
      {left !== undefined && <aside className="kit-section-left">{left}</aside>}
      <div className="kit-section-center">
        {centerBar !== undefined && <div className="kit-section-bar">{centerBar}</div>}
        <div ref={centerRef} className="kit-section-body">
          {center}
        </div>
        {statusBar !== undefined && <div className="kit-section-status">{statusBar}</div>}
      </div>
      {right !== undefined && <aside className="kit-section-right">{right}</aside>}
    </div>
  );
}

// The node is provided by the app shell's tab strip; views render their toolbars into it.
let slotNode: HTMLElement | null = null;
const slotChanged = createEmitter<void>();

export function setToolbarSlotNode(node: HTMLElement | null): void {
  if (slotNode === node) return;
  slotNode = node;
  slotChanged.emit();
}

/** A view's toolbar: into the shell's slot when one exists, in place otherwise, nothing while inactive. */
export function ToolbarSlot({ active, children }: { active: boolean; children?: ReactNode }) {
  const [node, setNode] = useState(slotNode);
  useEffect(() => {
    const update = () => setNode(slotNode);
    const stop = slotChanged.subscribe(update);
    update();
    return stop;
  }, []);
  if (!node) return <>{children}</>;
  if (!active) return null;
  return createPortal(children, node);
}

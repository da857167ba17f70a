import { useContext, useMemo, useState, type ReactElement } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useLatestAgentFocus } from '../agent/useLatestAgentFocus';
import { fileName } from '../tabs';
import { WorkspaceContext } from '../WorkspaceContext';
import { outlineNumbers, type OutlineItem } from './manuscript';

export interface OutlinePanelProps {
  items: OutlineItem[];
  activeIndex: number | null;
  onReveal: (path: string, line: number) => void;
}

export function OutlinePanel({ items, activeIndex, onReveal }: OutlinePanelProps) {
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const numbers = useMemo(() => outlineNumbers(items), [items]);
  const focus = useLatestAgentFocus(useContext(WorkspaceContext)?.root);
  if (items.length === 0) return <div className="ws-side-empty">No outline for this file.</div>;
  const rows: ReactElement[] = [];
  let hideBelow: number | null = null;
  // The agent's place: the last visible heading of its file at or before the line it looks at.
  let agentRow: string | null = null;
  items.forEach((item, i) => {
    if (hideBelow !== null && item.depth > hideBelow) return;
    hideBelow = null;
    if (focus && item.path === focus.relPath && item.line <= (focus.fromLine ?? focus.toLine)) agentRow = `${item.path}:${item.line}`;
    const key = `${item.path}:${item.line}`;
    const hasChildren = items[i + 1] !== undefined && items[i + 1].depth > item.depth;
    const isCollapsed = collapsed.has(key);
    if (isCollapsed) hideBelow = item.depth;
    rows.push(
      <div key={key} className={`ws-outline-row${activeIndex === i ? ' ws-outline-active' : ''}`} style={{ paddingLeft: 6 + 14 * item.depth }}>
        {hasChildren ? (
          <button
            type="button"
            className="kit-icon-button ws-outline-toggle"
            aria-label={`${isCollapsed ? 'Expand' : 'Collapse'} ${item.label}`}
            title={isCollapsed ? 'Expand section' : 'Collapse section'}
            onClick={() =>
              setCollapsed((set) => {
                const next = new Set(set);
                if (next.has(key)) next.delete(key);
                else next.add(key);
                return next;
              })
            }
          >
            {isCollapsed ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
          </button>
        ) : (
          <span className="ws-outline-toggle" />
        )}
        <button type="button" className="ws-outline-label" title={`Jump to ${fileName(item.path)}:${item.line}`} onClick={() => onReveal(item.path, item.line)}>
          <span className="ws-outline-number">{numbers[i]}</span> {item.label}
        </button>
      </div>,
    );
  });
  return <div className="ws-outline">{agentRow === null ? rows : rows.map((row) => (row.key === agentRow ? <div key={row.key} className="ws-outline-agent">{row}</div> : row))}</div>;
}

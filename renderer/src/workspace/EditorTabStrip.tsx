import type { ReactNode } from 'react';
import { FileText, X } from 'lucide-react';
import type { WorkspaceBuffer } from './buffers';
import type { WorkspaceTab } from './tabs';

export interface EditorTabStripProps {
  tabs: WorkspaceTab[];
  activeId: string | null;
  /** The "Manuscript" tab, shown while a main TeX file is selected; `dirty` while one of its files is unsaved. */
  manuscript: { shown: boolean; onShow: () => void; dirty: boolean } | null;
  buffers: ReadonlyMap<string, WorkspaceBuffer>;
  onActivate: (id: string) => void;
  onPin: (id: string) => void;
  onClose: (id: string) => void;
  /** A compact badge after a file's title (the agent's file activity). */
  badge?: (path: string) => ReactNode;
}

/** The workspace's own tab strip: the manuscript and the open files. */
export function EditorTabStrip({ tabs, activeId, manuscript, buffers, onActivate, onPin, onClose, badge }: EditorTabStripProps) {
  if (tabs.length === 0 && !manuscript) return null;
  return (
    <div className="ws-tabs" role="tablist" aria-label="Workspace tabs">
      {manuscript && (
        <button type="button" role="tab" aria-selected={manuscript.shown} className={`ws-tab${manuscript.shown ? ' ws-on' : ''}`} onClick={manuscript.onShow}>
          <FileText size={13} /> Manuscript
          {manuscript.dirty && <span className="ws-dirty-dot" aria-label="Unsaved" />}
        </button>
      )}
      {tabs.map((tab) => {
        const path = tab.payload.path as string;
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.id === activeId}
            className={`ws-tab${tab.id === activeId ? ' ws-on' : ''}${tab.preview ? ' ws-preview' : ''}`}
            onClick={() => onActivate(tab.id)}
            onDoubleClick={() => onPin(tab.id)}
            onAuxClick={(e) => e.button === 1 && onClose(tab.id)}
          >
            <FileText size={13} />
            <span>{tab.title}</span>
            {badge?.(path)}
            {buffers.get(path)?.dirty && <span className="ws-dirty-dot" aria-label="Unsaved" />}
            <button
              type="button"
              className="kit-icon-button ws-tab-close"
              aria-label={`Close ${tab.title}`}
              onClick={(e) => {
                e.stopPropagation();
                onClose(tab.id);
              }}
            >
              <X size={12} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

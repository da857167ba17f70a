import { useLayoutEffect, useRef, type MouseEvent } from 'react';
import { BookOpen, Sparkles, X } from 'lucide-react';
import { setToolbarSlotNode } from '../kit';
import { languageFlag } from '../reader';
import type { Tab, ReferenceTab } from './tabs/tabModel';

interface TabStripProps {
  tabs: Tab[];
  activeId: string | null;
  activate: (id: string) => void;
  close: (id: string) => void;
  pinReference: (id: string) => void;
  aiOpen: boolean;
  onToggleAi: () => void;
  /** Set while the agent panel of the current view is not available: the toggle is disabled with this tooltip. */
}

/** The title bar: reader chips, the active view's toolbar and the agent toggle. */
export function TabStrip({ tabs, activeId, activate, close, pinReference, aiOpen, onToggleAi }: TabStripProps) {
  const chips = tabs.filter((t): t is ReferenceTab => t.kind === 'reference');
  const list = useRef<HTMLDivElement | null>(null);
  // The strip hides its scroll bar, so a chip opened or chosen beyond its edge is scrolled to;
  // only the strip moves, never the page around it. Before the frame is painted, so that no frame
  // shows the chosen chip out of view.
  useLayoutEffect(() => {
    const strip = list.current;
    const chip = strip?.querySelector<HTMLElement>('[aria-selected="true"]');
    if (!strip || !chip) return;
    const c = chip.getBoundingClientRect();
    const b = strip.getBoundingClientRect();
    if (c.left < b.left) strip.scrollLeft -= b.left - c.left;
    else if (c.right > b.right) strip.scrollLeft += c.right - b.right;
  }, [activeId, chips.length]);
  return (
    <header className="tab-strip" data-drag-region>
      <div className="tab-strip-clear" />
      <div
        ref={list}
        className="tab-strip-list"
        role="tablist"
        aria-label="Open tabs"
        // Most mice only turn up and down: that turn moves the chips sideways.
        onWheel={(event) => {
          if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
          event.currentTarget.scrollLeft += event.deltaY * (event.deltaMode === 1 ? 16 : 1);
        }}
      >
        {chips.map((tab) => {
          const active = tab.id === activeId;
          const lang = tab.target.translate?.lang;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={active}
              tabIndex={active ? 0 : -1}
              title={tab.title}
              className={`tab-chip${active ? ' tab-chip-on' : ''}${tab.preview ? ' tab-chip-preview' : ''}`}
              onClick={() => activate(tab.id)}
              onDoubleClick={() => tab.preview && pinReference(tab.id)}
              onAuxClick={(event: MouseEvent) => event.button === 1 && close(tab.id)}
              onMouseDown={(event) => event.button === 1 && event.preventDefault()}
            >
              {lang ? <span className="tab-chip-flag">{languageFlag(lang)}</span> : <BookOpen size={13} />}
              <span className="tab-chip-title">{tab.title}</span>
              <button
                type="button"
                className="tab-chip-close"
                title="Close tab"
                aria-label={`Close ${tab.title}`}
                onClick={(event) => {
                  event.stopPropagation();
                  close(tab.id);
                }}
              >
                <X size={12} />
              </button>
            </div>
          );
        })}
      </div>
      <div className="tab-strip-right">
        <div ref={setToolbarSlotNode} className="tab-strip-toolbar" />
        <button
          type="button"
          className={`ai-toggle${aiOpen ? ' ai-toggle-on' : ''}`}
          aria-label={aiOpen ? 'Hide Oskel AI' : 'Open Oskel AI'}
          aria-pressed={aiOpen}
          onClick={onToggleAi}
        >
          <Sparkles size={14} />
          <span>Oskel AI</span>
        </button>
      </div>
    </header>
  );
}

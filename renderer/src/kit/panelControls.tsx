import type { ComponentType, ReactNode } from 'react';
import { ChevronsLeft, ChevronsRight } from 'lucide-react';
import { Tooltip } from './Tooltip';
import { formatShortcut } from './shortcut';

/** A label followed by its key combo, as tooltips show it. */
export function ShortcutLabel({ label, combo }: { label: ReactNode; combo: string }) {
  return (
    <span className="kit-shortcut-label">
      {label}
      <kbd className="kit-kbd">{formatShortcut(combo)}</kbd>
    </span>
  );
}

const PANEL_COMBO = { left: 'mod+b', right: 'mod+alt+b' } as const;

export function PanelCollapseButton({ side, onPress }: { side: 'left' | 'right'; onPress: () => void }) {
  const Icon = side === 'left' ? ChevronsLeft : ChevronsRight;
  return (
    <Tooltip label={<ShortcutLabel label="Collapse" combo={PANEL_COMBO[side]} />} delay={0} side="bottom">
      <button type="button" className="kit-icon-button" aria-label="Collapse" onClick={onPress}>
        <Icon size={14} />
      </button>
    </Tooltip>
  );
}

/** The 40-pixel strip left by a collapsed panel, holding its expand button. */
export function PanelExpandStrip({ side, onPress }: { side: 'left' | 'right'; onPress: () => void }) {
  const Icon = side === 'left' ? ChevronsRight : ChevronsLeft;
  return (
    <div className={`kit-expand-strip kit-expand-strip-${side}`}>
      <Tooltip label={<ShortcutLabel label="Expand" combo={PANEL_COMBO[side]} />} delay={0} side={side === 'left' ? 'right' : 'left'}>
        <button type="button" className="kit-icon-button" aria-label="Expand" onClick={onPress}>
          <Icon size={14} />
        </button>
      </Tooltip>
    </div>
  );
}

export interface ViewTab {
  id: string;
  label: string;
  icon?: ComponentType<{ size?: number }>;
  title?: string;
  trailing?: ReactNode;
}

interface ViewTabsProps {
  tabs: ViewTab[];
  active: string;
  onSelect: (id: string) => void;
  variant?: 'text' | 'pill' | 'icon' | 'list';
  orientation?: 'horizontal' | 'vertical';
}

/** A row (or column) of view switches; the active one is marked current. */
export function ViewTabs({ tabs, active, onSelect, variant = 'text', orientation = 'horizontal' }: ViewTabsProps) {
  return (
    <div className={`kit-viewtabs kit-viewtabs-${variant} kit-viewtabs-${orientation}`}>
      {tabs.map((tab) => {
        const Icon = tab.icon;
        const current = tab.id === active;
        const button = (
          <button
            type="button"
            className={`kit-viewtab${current ? ' kit-viewtab-on' : ''}`}
            aria-current={current ? 'true' : undefined}
            aria-label={variant === 'icon' ? tab.label : undefined}
            onClick={() => onSelect(tab.id)}
          >
            {Icon && <Icon size={14} />}
            {variant !== 'icon' && <span>{tab.label}</span>}
            {tab.trailing}
          </button>
        );
        if (variant === 'icon') {
          return (
            <Tooltip key={tab.id} label={tab.title ?? tab.label} delay={0} side="bottom">
              {button}
            </Tooltip>
          );
        }
        return tab.title ? (
          <Tooltip key={tab.id} label={tab.title}>
            {button}
          </Tooltip>
        ) : (
          <span key={tab.id} className="kit-viewtab-wrap">
            {button}
          </span>
        );
      })}
    </div>
  );
}

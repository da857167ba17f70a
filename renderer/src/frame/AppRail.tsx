import { useState, type ReactNode } from 'react';
import { CalendarRange, ClipboardCheck, Landmark, Library, Plus } from 'lucide-react';
import { Popover, ShortcutLabel, Tooltip } from '../kit';
import type { Manuscript } from '../planning/model';
import { AddManuscriptMenu } from './AddManuscriptMenu';
import { avatarColors, manuscriptInitials } from './homeModel';
import { useRailContext } from './RailContext';
import { SECTION_LABELS, type SectionId } from './tabs/tabModel';

export const RAIL_SECTIONS: { id: SectionId; icon: typeof Library; combo: string }[] = [
  { id: 'plan', icon: CalendarRange, combo: 'mod+1' },
  { id: 'references', icon: Library, combo: 'mod+2' },
  { id: 'venues', icon: Landmark, combo: 'mod+3' },
  { id: 'reviews', icon: ClipboardCheck, combo: 'mod+4' },
];

export type ActiveArea = SectionId | 'workspace';

export function ManuscriptAvatar({ title, id, size = 28 }: { title: string; id: string; size?: number }) {
  return (
    <span className="ms-avatar" style={{ ...avatarColors(id), width: size, height: size, fontSize: Math.round(size * 0.39) }} aria-hidden>
      {manuscriptInitials(title)}
    </span>
  );
}

interface AppRailProps {
  area: ActiveArea;
  nav: (section: SectionId) => void;
  onCreate: (name: string, location?: string) => void;
  onOpenFolder: () => void;
  onConnectSsh?: () => void;
  /** The profile menu, at the bottom. */
  bottom?: ReactNode;
}

export function AppRail({ area, nav, onCreate, onOpenFolder, onConnectSsh, bottom }: AppRailProps) {
  const { manuscripts, activeRoot, onOpenManuscript, onRemoveManuscript } = useRailContext();
  const [menu, setMenu] = useState<{ manuscript: Manuscript; x: number; y: number } | null>(null);
  return (
    <nav className="app-rail" aria-label="Sections and manuscripts">
      {RAIL_SECTIONS.map(({ id, icon: Icon, combo }) => (
        <Tooltip key={id} side="right" delay={0} label={<ShortcutLabel label={SECTION_LABELS[id]} combo={combo} />}>
          <button type="button" className={`rail-button${area === id ? ' rail-button-on' : ''}`} aria-label={SECTION_LABELS[id]} aria-pressed={area === id} onClick={() => nav(id)}>
            <Icon size={18} />
          </button>
        </Tooltip>
      ))}
      <div className="rail-separator" role="separator" />
      <div className="rail-manuscripts">
        {manuscripts.map((manuscript) => {
          const current = manuscript.root !== undefined && manuscript.root === activeRoot;
          return (
            <Tooltip key={manuscript.id} side="right" delay={0} label={manuscript.title}>
              <button
                type="button"
                className={`rail-avatar${current ? ' rail-avatar-on' : ''}`}
                aria-label={manuscript.title}
                aria-current={current ? 'true' : undefined}
                onClick={() => onOpenManuscript(manuscript)}
                onContextMenu={(event) => {
                  event.preventDefault();
                  setMenu({ manuscript, x: event.clientX, y: event.clientY });
                }}
              >
                <ManuscriptAvatar title={manuscript.title} id={manuscript.id} />
              </button>
            </Tooltip>
          );
        })}
      </div>
      <AddManuscriptMenu onCreate={onCreate} onOpenFolder={onOpenFolder} onConnectSsh={onConnectSsh} hover label="Add manuscript" className="rail-button rail-add">
        <Plus size={18} />
      </AddManuscriptMenu>
      <div className="rail-spacer" />
      {bottom}
      {menu && (
        <Popover onClose={() => setMenu(null)} closeOnEscape point={{ x: menu.x, y: menu.y }} width={208} estHeight={72} padding="xs" role="menu">
          <button
            type="button"
            role="menuitem"
            className="rail-menu-item rail-menu-danger"
            onClick={() => {
              setMenu(null);
              onRemoveManuscript(menu.manuscript);
            }}
          >
            Remove from Workspace
          </button>
          <div className="rail-menu-note">The folder on disk is kept.</div>
        </Popover>
      )}
    </nav>
  );
}

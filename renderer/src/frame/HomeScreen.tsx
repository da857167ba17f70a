import { useMemo } from 'react';
import { CalendarRange, Landmark, Library, Plus } from 'lucide-react';
import type { Manuscript } from '../planning/model';
import { AddManuscriptMenu } from './AddManuscriptMenu';
import { parentFolder, sortByRecent } from './homeModel';
import type { SectionId } from './tabs/tabModel';

const CARDS: { id: SectionId; label: string; caption: string; icon: typeof Library }[] = [
  { id: 'plan', label: 'Plan', caption: 'Your manuscript timeline & deadlines', icon: CalendarRange },
  { id: 'references', label: 'Library', caption: 'References, citations & PDFs', icon: Library },
  { id: 'venues', label: 'Venues', caption: 'Find & track submission venues', icon: Landmark },
];

export const RECENT_SHOWN = 6;

interface HomeScreenProps {
  nav: (target: SectionId) => void;
  onCreate: (name: string, location?: string) => void;
  onOpenFolder: () => void;
  onConnectSsh?: () => void;
  manuscripts: Manuscript[];
  recent: string[];
  onOpenManuscript: (manuscript: Manuscript) => void;
}

/** Shown while no tab is open. */
export function HomeScreen({ nav, onCreate, onOpenFolder, onConnectSsh, manuscripts, recent, onOpenManuscript }: HomeScreenProps) {
  const ordered = useMemo(() => sortByRecent(manuscripts, recent), [manuscripts, recent]);
  return (
    <div className="home">
      <div className="home-inner">
        <h1 className="home-title" data-testid="app-title">
          Oskel
        </h1>
        <p className="home-lead">Pick up where you left off, or start something new.</p>
        <div className="home-cards">
          {CARDS.map(({ id, label, caption, icon: Icon }) => (
            <button key={id} type="button" className="home-card" title={`Open ${label}`} onClick={() => nav(id)}>
              <Icon size={18} />
              <span className="home-card-label">{label}</span>
              <span className="home-card-caption">{caption}</span>
            </button>
          ))}
          <AddManuscriptMenu onCreate={onCreate} onOpenFolder={onOpenFolder} onConnectSsh={onConnectSsh} placement="bottom-center" label="Add manuscript" className="home-card">
            <Plus size={18} />
            <span className="home-card-label">Add manuscript</span>
            <span className="home-card-caption">{onConnectSsh ? 'New, open a folder, or connect via SSH' : 'New, or open a folder'}</span>
          </AddManuscriptMenu>
        </div>
        {ordered.length > 0 && (
          <section className="home-recent" aria-label="Recent">
            <div className="home-recent-head">
              <span>Recent</span>
              {ordered.length > RECENT_SHOWN && (
                <button type="button" className="home-link" onClick={() => nav('plan')}>
                  {`View all (${ordered.length})`}
                </button>
              )}
            </div>
            <ul className="home-recent-list">
              {ordered.slice(0, RECENT_SHOWN).map((manuscript) => (
                <li key={manuscript.id}>
                  <button type="button" className="home-recent-row" title={manuscript.root ?? manuscript.title} onClick={() => onOpenManuscript(manuscript)}>
                    <span className="home-recent-title">{manuscript.title}</span>
                    {manuscript.root !== undefined && <span className="home-recent-path">{parentFolder(manuscript.root)}</span>}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </div>
  );
}

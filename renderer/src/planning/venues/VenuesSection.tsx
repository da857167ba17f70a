import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Check } from 'lucide-react';
import { errorText, useEngineStatus } from '../../bridge';
import { AnimatedDots, Button, EmptyState, Popover, SearchField, SectionLayout, SegmentedControl, useSectionPanels } from '../../kit';
import { SectionAgentPanel, type PlanningAgentSlot } from '../shared/SectionAgentPanel';
import { SectionToast, useSectionToast } from '../shared/SectionToast';
import { useTrackedVenues } from './trackedVenues';
import { useVenueBaseList, useVenueSearch } from './useVenues';
import { VenueCard } from './VenueCard';
import { VenueFacetsPanel } from './VenueFacetsPanel';
import { matchTracked, venueFacets, type Venue, type VenueType } from './venueModel';
import './venues.css';

export interface VenueProject {
  id: string;
  title: string;
  venue?: string;
  root?: string;
}

export interface VenuesSectionProps {
  active: boolean;
  projects: VenueProject[];
  /** Links the venue by name (and id) to the manuscript; the manuscript's deadline stays. */
  onLinkVenue: (venueName: string, manuscriptId: string, venue?: { id?: string }) => Promise<unknown>;
  onClearVenue: (manuscriptId: string) => Promise<unknown>;
  seedQuery?: { q: string; n: number } | null;
  agent?: PlanningAgentSlot;
  /** The frame's notice for an engine that cannot be reached. */
  unavailable?: (action: string) => ReactNode;
}

type Mode = 'local' | 'discover';
const CARD_ESTIMATE = 132;
const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

/** Journals, conferences and special issues: tracked ones kept here, the rest found in the catalogue. */
export function VenuesSection({ active, projects, onLinkVenue, onClearVenue, seedQuery, agent, unavailable }: VenuesSectionProps) {
  const panels = useSectionPanels({ enabled: active });
  const tracked = useTrackedVenues();
  const { has, toggle } = tracked;
  const status = useEngineStatus();
  const [mode, setMode] = useState<Mode>('discover');
  const [query, setQuery] = useState('');
  const [types, setTypes] = useState<ReadonlySet<VenueType>>(new Set());
  const [fields, setFields] = useState<string[]>([]);
  const [expanded, setExpanded] = useState(false);
  const [menu, setMenu] = useState<{ venue: Venue; x: number; y: number } | null>(null);
  const { toast, show, hide } = useSectionToast();

  const lastSeed = useRef<number | null>(null);
  useEffect(() => {
    if (!seedQuery || seedQuery.n === lastSeed.current) return;
    lastSeed.current = seedQuery.n;
    setMode('discover');
    setQuery(seedQuery.q);
  }, [seedQuery]);

  const searching = mode === 'discover' && query.trim() !== '';
  const search = useVenueSearch(mode === 'discover' ? query : '', true);
  const base = useVenueBaseList();
  const source = useMemo(() => (mode === 'local' ? matchTracked(tracked.items, query) : searching ? search.venues : base.venues), [mode, tracked.items, query, searching, search.venues, base.venues]);
  const { loading, error } = searching ? search : base;
  const facets = useMemo(() => venueFacets(source, types, fields), [source, types, fields]);

  const toggleTrack = useCallback(
    (venue: Venue) => {
      if (has(venue.id)) {
        toggle(venue);
        show('Untracked', () => {
          if (!has(venue.id)) toggle(venue);
        });
      } else {
        toggle(venue);
        hide();
      }
    },
    [has, toggle, show, hide],
  );
  const openMenu = useCallback((venue: Venue, point: { x: number; y: number }) => setMenu({ venue, ...point }), []);

  const setTarget = async (project: VenueProject, venue: Venue) => {
    setMenu(null);
    const title = project.title || 'manuscript';
    const clearing = project.venue === venue.name;
    try {
      if (clearing) await onClearVenue(project.id);
      else await onLinkVenue(venue.name, project.id, { id: venue.id });
      show(clearing ? `Removed target venue from ${title}` : `Set as target for ${title}`);
    } catch (e) {
      show(`${clearing ? "Couldn't remove the target venue" : "Couldn't set the target venue"} — ${errorText(e)}`);
    }
  };

  const fieldMessage =
    loading ? (searching ? 'Searching fields…' : 'Loading fields…') : error ? error : mode === 'local' && tracked.count === 0 ? 'Track venues to see fields' : 'No field data';
  const filtersOn = types.size > 0 || fields.length > 0;
  const clearFilters = () => {
    setTypes(new Set());
    setFields([]);
  };

  const summary = `${mode === 'local' ? `${facets.shown.length} tracked` : plural(facets.shown.length, 'result')}${types.size ? ` · ${plural(types.size, 'type')}` : ''}${fields.length ? ` · ${plural(fields.length, 'field')}` : ''}`;

  let empty: ReactNode = null;
  if (facets.shown.length === 0) {
    if (status === 'unreachable' && mode === 'discover' && unavailable) empty = unavailable('venue discovery');
    else {
      const title =
        source.length > 0 && filtersOn ? (
          'No venues match the filters'
        ) : loading ? (
          <>
            {searching ? 'Searching' : 'Loading venues'}
            <AnimatedDots />
          </>
        ) : error ? (
          error
        ) : searching ? (
          'No matches found'
        ) : mode === 'local' ? (
          'No venues tracked yet'
        ) : (
          'Search for a venue'
        );
      const idle = !loading && !error;
      const body =
        mode === 'local' && tracked.count === 0 && idle
          ? 'Track journals, conferences, and special issues to plan against their deadlines.'
          : mode === 'discover' && !searching && idle
            ? 'Search by name, or paste a CFP to start from a call for papers.'
            : undefined;
      const action =
        source.length > 0 && filtersOn ? (
          <Button variant="secondary" size="sm" onClick={clearFilters}>
            Clear filters
          </Button>
        ) : mode === 'local' && tracked.count === 0 && idle ? (
          <Button variant="secondary" size="sm" onClick={() => setMode('discover')}>
            Discover venues
          </Button>
        ) : undefined;
      empty = <EmptyState variant="fill" title={title} body={body} action={action} tone={error && !loading && !(source.length > 0 && filtersOn) ? 'error' : undefined} />;
    }
  }

  return (
    <SectionLayout
      className="section-view section-venues"
      left={
        <VenueFacetsPanel
          open={panels.leftOpen}
          onOpenChange={panels.setLeftOpen}
          types={types}
          fields={fields}
          typeCounts={facets.typeCounts}
          fieldFacets={facets.fieldFacets}
          fieldMessage={fieldMessage}
          expanded={expanded}
          onExpand={setExpanded}
          onToggleType={(type) =>
            setTypes((set) => {
              const next = new Set(set);
              if (next.has(type)) next.delete(type);
              else next.add(type);
              return next;
            })
          }
          onToggleField={(field) => setFields((list) => (list.some((f) => f.toLowerCase() === field.toLowerCase()) ? list.filter((f) => f.toLowerCase() !== field.toLowerCase()) : [...list, field]))}
          onClear={clearFilters}
        />
      }
      centerBar={
        <div className="planning-bar">
          <SegmentedControl<Mode>
            value={mode}
            onChange={setMode}
            options={[
              { v: 'local', label: tracked.count > 0 ? `Tracked ${tracked.count}` : 'Tracked', title: 'Search tracked venues' },
              { v: 'discover', label: 'Discover', title: 'Search all sources' },
            ]}
          />
          <SearchField className="venues-search" value={query} onChange={setQuery} placeholder={mode === 'local' ? 'Search tracked venues' : 'Search venues'} />
        </div>
      }
      center={
        <div className="section-center venues-center" data-section="venues">
          {empty ?? (
            <VenueList venues={facets.shown} summary={summary} trackedHas={tracked.has} canTarget={projects.length > 0} onToggleTrack={toggleTrack} onTarget={openMenu} />
          )}
          <SectionToast toast={toast} onHide={hide} visible={active} />
          {menu && (
            <Popover onClose={() => setMenu(null)} closeOnEscape point={{ x: menu.x, y: menu.y }} width={248} estHeight={40 + 30 * projects.length} padding="xs" role="menu" aria-label="Set as target venue for">
              <div className="venues-menu-heading">Set as target for</div>
              {projects.map((p) => (
                <button key={p.id} type="button" role="menuitem" className="status-menu-row" title={p.title || undefined} onClick={() => void setTarget(p, menu.venue)}>
                  <span className="status-menu-label">{p.title || 'Untitled manuscript'}</span>
                  {p.venue === menu.venue.name && <Check size={12} aria-label="Current target" />}
                </button>
              ))}
            </Popover>
          )}
        </div>
      }
      right={<SectionAgentPanel page="venues" viewContext={null} agent={agent} panels={panels} />}
    />
  );
}

interface VenueListProps {
  venues: Venue[];
  summary: string;
  trackedHas: (id: string) => boolean;
  canTarget: boolean;
  onToggleTrack: (venue: Venue) => void;
  onTarget: (venue: Venue, point: { x: number; y: number }) => void;
}

/** Only the cards in view are in the page: thousands of tracked venues stay quick to filter. */
function VenueList({ venues, summary, trackedHas, canTarget, onToggleTrack, onTarget }: VenueListProps) {
  const scroller = useRef<HTMLDivElement | null>(null);
  const rows = useVirtualizer({
    count: venues.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => CARD_ESTIMATE,
    overscan: 6,
    getItemKey: (index) => venues[index]!.id,
  });
  return (
    <div className="venues-scroller" ref={scroller}>
      <div className="venues-summary planning-muted">{summary}</div>
      <div className="venues-list" style={{ height: rows.getTotalSize() }}>
        {rows.getVirtualItems().map((item) => {
          const venue = venues[item.index]!;
          return (
            <div key={item.key} data-index={item.index} ref={rows.measureElement} className="venues-list-item" style={{ transform: `translateY(${item.start}px)` }}>
              <VenueCard venue={venue} tracked={trackedHas(venue.id)} canTarget={canTarget} onToggleTrack={onToggleTrack} onTarget={onTarget} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

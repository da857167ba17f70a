import { useRef, useState } from 'react';
import { Check, ChevronLeft, ChevronRight, Filter, X } from 'lucide-react';
import { Popover } from '../../kit';
import { activeFilterCount, DEFAULT_FILTERS, type LibraryFilters, type PaperType, type TriState } from '../model';

type Group = 'year' | 'types' | 'tags' | 'pdf' | 'read' | 'doi';
const GROUP_LABELS: Record<Group | 'openAccess' | 'citedInDrafts', string> = {
  year: 'Year',
  types: 'Type',
  tags: 'Tags',
  pdf: 'PDF',
  read: 'Read status',
  doi: 'DOI',
  openAccess: 'Open access',
  citedInDrafts: 'Cited in my drafts',
};
const TRI_LABELS: Record<'pdf' | 'read' | 'doi', Record<Exclude<TriState, 'any'>, string>> = {
  pdf: { yes: 'Has PDF', no: 'No PDF' },
  read: { yes: 'Read', no: 'Unread' },
  doi: { yes: 'Has DOI', no: 'No DOI' },
};
const YEAR_CHOICES: [LibraryFilters['year'], string][] = [
  ['any', 'Anytime'],
  ['1y', 'Last year'],
  ['5y', 'Last 5 years'],
  ['10y', 'Last 10 years'],
  ['custom', 'Custom range…'],
];
const TYPES: PaperType[] = ['Journal', 'Conference', 'Preprint'];
const WIDTH = 248;

export function yearLabel(filters: LibraryFilters): string {
  if (filters.year !== 'custom') return YEAR_CHOICES.find(([v]) => v === filters.year)![1];
  const from = filters.customYears.from.trim();
  const to = filters.customYears.to.trim();
  if (from && to) return `${from}–${to}`;
  if (from) return `Since ${from}`;
  if (to) return `Until ${to}`;
  return 'Custom range';
}

const several = (list: string[], word: string) => (list.length === 1 ? list[0]! : `${list.length} ${word}`);

function groupValue(group: Group, f: LibraryFilters): string {
  switch (group) {
    case 'year':
      return f.year === 'any' ? '' : yearLabel(f);
    case 'types':
      return f.types.length ? several(f.types, 'types') : '';
    case 'tags':
      return f.tags.length ? several(f.tags, 'tags') : '';
    default:
      return f[group] === 'any' ? '' : TRI_LABELS[group][f[group] as 'yes' | 'no'];
  }
}

/** One chip per active group, in group order: its text and how to clear it. */
export function filterChips(f: LibraryFilters): { group: Group | 'openAccess' | 'citedInDrafts'; text: string; clear: Partial<LibraryFilters> }[] {
  const chips: ReturnType<typeof filterChips> = [];
  if (f.year !== 'any') chips.push({ group: 'year', text: yearLabel(f), clear: { year: 'any', customYears: { from: '', to: '' } } });
  if (f.types.length) chips.push({ group: 'types', text: `Type: ${f.types.join(', ')}`, clear: { types: [] } });
  if (f.tags.length) chips.push({ group: 'tags', text: `Tags: ${f.tags.join(', ')}`, clear: { tags: [] } });
  for (const g of ['pdf', 'read', 'doi'] as const) if (f[g] !== 'any') chips.push({ group: g, text: TRI_LABELS[g][f[g] as 'yes' | 'no'], clear: { [g]: 'any' } });
  if (f.openAccess) chips.push({ group: 'openAccess', text: 'Open access', clear: { openAccess: false } });
  if (f.citedInDrafts) chips.push({ group: 'citedInDrafts', text: 'Cited in my drafts', clear: { citedInDrafts: false } });
  return chips;
}

const toggle = <T,>(list: T[], item: T) => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);
const digits = (text: string) => text.replace(/\D/g, '').slice(0, 4);

interface FilterMenuProps {
  filters: LibraryFilters;
  onChange: (filters: LibraryFilters) => void;
  tags: string[];
}

/** The filter chips and the "Filter" button with its popover. */
export function FilterMenu({ filters, onChange, tags }: FilterMenuProps) {
  const [open, setOpen] = useState<{ view: Group | null; point: { x: number; y: number } } | null>(null);
  const closingPress = useRef(false);
  const count = activeFilterCount(filters);
  const set = (patch: Partial<LibraryFilters>) => onChange({ ...filters, ...patch });
  const openFrom = (element: HTMLElement, view: Group | null) => {
    const box = element.getBoundingClientRect();
    setOpen({ view, point: { x: box.right - WIDTH, y: box.bottom + 4 } });
  };
  const chips = filterChips(filters);
  return (
    <div className="lib-filters">
      {chips.map((chip) => (
        <span key={chip.group} className="lib-chip">
          <button
            type="button"
            className="lib-chip-text"
            onClick={(event) => openFrom(event.currentTarget, chip.group === 'openAccess' || chip.group === 'citedInDrafts' ? null : chip.group)}
          >
            {chip.text}
          </button>
          <button type="button" className="lib-chip-remove" aria-label={`Remove ${chip.text} filter`} onClick={() => set(chip.clear)}>
            <X size={11} />
          </button>
        </span>
      ))}
      {chips.length >= 2 && (
        <button type="button" className="lib-text-button" onClick={() => onChange(DEFAULT_FILTERS)}>
          Clear all
        </button>
      )}
      <button
        type="button"
        className={`lib-filter-button${count > 0 ? ' lib-accent' : ''}`}
        aria-expanded={open !== null}
        onMouseDown={() => {
          closingPress.current = open !== null;
        }}
        onClick={(event) => {
          if (closingPress.current) closingPress.current = false;
          else openFrom(event.currentTarget, null);
        }}
      >
        <Filter size={13} /> Filter
        {count > 0 && <span className="lib-badge">{count}</span>}
      </button>
      {open && (
        <Popover onClose={() => setOpen(null)} closeOnEscape point={open.point} width={WIDTH} estHeight={320} role="menu" aria-label="Library filters" padding="xs">
          {open.view === null ? (
            <RootView filters={filters} set={set} onOpen={(view) => setOpen({ ...open, view })} onReset={() => (onChange(DEFAULT_FILTERS), setOpen(null))} />
          ) : (
            <EditorView group={open.view} filters={filters} set={set} tags={tags} onBack={() => setOpen({ ...open, view: null })} />
          )}
        </Popover>
      )}
    </div>
  );
}

function RootView({ filters, set, onOpen, onReset }: { filters: LibraryFilters; set: (p: Partial<LibraryFilters>) => void; onOpen: (g: Group) => void; onReset: () => void }) {
  return (
    <>
      <div className="lib-menu-heading">Filter by</div>
      {(['year', 'types', 'tags', 'pdf', 'read', 'doi'] as const).map((group) => (
        <button key={group} type="button" role="menuitem" className="kit-menuitem" onClick={() => onOpen(group)}>
          <span className="kit-menuitem-label">{GROUP_LABELS[group]}</span>
          <span className="kit-menuitem-trailing">{groupValue(group, filters)}</span>
          <ChevronRight size={12} />
        </button>
      ))}
      {(['openAccess', 'citedInDrafts'] as const).map((flag) => (
        <button key={flag} type="button" role="menuitemcheckbox" aria-checked={filters[flag]} className="kit-menuitem" onClick={() => set({ [flag]: !filters[flag] })}>
          <span className="kit-menuitem-label">{GROUP_LABELS[flag]}</span>
          <span className="lib-check">{filters[flag] && <Check size={13} />}</span>
        </button>
      ))}
      {activeFilterCount(filters) > 0 && (
        <button type="button" role="menuitem" className="kit-menuitem" onClick={onReset}>
          <span className="kit-menuitem-label">Reset all filters</span>
        </button>
      )}
    </>
  );
}

function Choice({ on, label, onPress }: { on: boolean; label: string; onPress: () => void }) {
  return (
    <button type="button" role="menuitemradio" aria-checked={on} className="kit-menuitem" onClick={onPress}>
      <span className="lib-check">{on && <Check size={13} />}</span>
      <span className="kit-menuitem-label">{label}</span>
    </button>
  );
}

function EditorView({ group, filters, set, tags, onBack }: { group: Group; filters: LibraryFilters; set: (p: Partial<LibraryFilters>) => void; tags: string[]; onBack: () => void }) {
  const [tagQuery, setTagQuery] = useState('');
  let body;
  if (group === 'year') {
    body = (
      <>
        {YEAR_CHOICES.map(([value, label]) => (
          <Choice key={value} on={filters.year === value} label={label} onPress={() => set({ year: value })} />
        ))}
        {filters.year === 'custom' && (
          <div className="lib-year-range">
            <input className="lib-input" placeholder="From" aria-label="From" inputMode="numeric" value={filters.customYears.from} onChange={(e) => set({ customYears: { ...filters.customYears, from: digits(e.target.value) } })} />
            <span>–</span>
            <input className="lib-input" placeholder="To" aria-label="To" inputMode="numeric" value={filters.customYears.to} onChange={(e) => set({ customYears: { ...filters.customYears, to: digits(e.target.value) } })} />
          </div>
        )}
      </>
    );
  } else if (group === 'types') {
    body = TYPES.map((type) => <Choice key={type} on={filters.types.includes(type)} label={type} onPress={() => set({ types: toggle(filters.types, type) })} />);
  } else if (group === 'tags') {
    const q = tagQuery.trim().toLowerCase();
    const matching = tags.filter((tag) => tag.toLowerCase().includes(q));
    body =
      tags.length === 0 ? (
        <div className="lib-menu-empty">No tags in your library yet.</div>
      ) : (
        <>
          <input className="lib-input lib-menu-input" placeholder="Find a tag…" aria-label="Find a tag…" value={tagQuery} onChange={(e) => setTagQuery(e.target.value)} />
          <div className="lib-tag-list">
            {matching.length === 0 && <div className="lib-menu-empty">No matching tags.</div>}
            {matching.map((tag) => (
              <Choice key={tag} on={filters.tags.includes(tag)} label={tag} onPress={() => set({ tags: toggle(filters.tags, tag) })} />
            ))}
          </div>
        </>
      );
  } else {
    body = (
      <>
        <Choice on={filters[group] === 'any'} label="Any" onPress={() => set({ [group]: 'any' })} />
        <Choice on={filters[group] === 'yes'} label={TRI_LABELS[group].yes} onPress={() => set({ [group]: 'yes' })} />
        <Choice on={filters[group] === 'no'} label={TRI_LABELS[group].no} onPress={() => set({ [group]: 'no' })} />
      </>
    );
  }
  return (
    <>
      <button type="button" className="kit-menuitem lib-menu-back" onClick={onBack}>
        <ChevronLeft size={13} />
        <span className="kit-menuitem-label">{GROUP_LABELS[group]}</span>
      </button>
      {body}
    </>
  );
}

import { SidePanel, SidePanelRow } from '../../kit';
import { shortFieldName, VENUE_TYPES, type FieldFacet, type VenueType } from './venueModel';

const TYPE_ROWS: Record<VenueType, string> = { Journal: 'Journals', Conference: 'Conferences', 'Special issue': 'Special issues' };
export const FIELDS_SHOWN = 12;

interface VenueFacetsPanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  types: ReadonlySet<VenueType>;
  fields: readonly string[];
  typeCounts: Record<VenueType, number>;
  fieldFacets: FieldFacet[];
  fieldMessage: string;
  expanded: boolean;
  onExpand: (expanded: boolean) => void;
  onToggleType: (type: VenueType) => void;
  onToggleField: (field: string) => void;
  onClear: () => void;
}

export function VenueFacetsPanel(p: VenueFacetsPanelProps) {
  const anySelected = p.types.size > 0 || p.fields.length > 0;
  const chosen = new Set(p.fields.map((f) => f.toLowerCase()));
  const facets = p.expanded ? p.fieldFacets : p.fieldFacets.slice(0, FIELDS_SHOWN);
  const more = p.fieldFacets.length - FIELDS_SHOWN;
  return (
    <SidePanel side="left" open={p.open} onOpenChange={p.onOpenChange} header="Venues">
      <SidePanelRow.Body>
        <SidePanelRow.Section
          title="Type"
          action={
            anySelected ? (
              <button type="button" className="planning-link" onClick={p.onClear}>
                Clear
              </button>
            ) : undefined
          }
        >
          {VENUE_TYPES.map((type) => (
            <SidePanelRow.Check key={type} checked={p.types.has(type)} onToggle={() => p.onToggleType(type)} count={p.typeCounts[type] > 0 ? p.typeCounts[type] : undefined}>
              {TYPE_ROWS[type]}
            </SidePanelRow.Check>
          ))}
        </SidePanelRow.Section>
        <SidePanelRow.Section title="Field">
          {p.fieldFacets.length === 0 && <SidePanelRow.Empty>{p.fieldMessage}</SidePanelRow.Empty>}
          {facets.map((facet) => (
            <span key={facet.field} title={facet.field} className="venue-field-row">
              <SidePanelRow.Check checked={chosen.has(facet.field.toLowerCase())} onToggle={() => p.onToggleField(facet.field)} count={facet.count}>
                {shortFieldName(facet.field)}
              </SidePanelRow.Check>
            </span>
          ))}
          {more > 0 && <SidePanelRow.Link onClick={() => p.onExpand(!p.expanded)}>{p.expanded ? 'Show less' : `+${more} more`}</SidePanelRow.Link>}
        </SidePanelRow.Section>
      </SidePanelRow.Body>
    </SidePanel>
  );
}

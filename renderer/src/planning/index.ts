// Planning: the Plan, Venues and Reviews sections, the activity heatmap and the venue finder.
import './shared/planning.css';

export { PlanSection, type PlanSectionProps } from './plan';
export { VenuesSection, type VenuesSectionProps, type VenueProject } from './venues';
export { ReviewsSection } from './reviews';
export { VenueFinder, type FinderAgentSupport } from './finder';
export { useManuscriptActivity } from './activity/useManuscriptActivity';
export type { PlanningAgentSlot, PlanningPage } from './shared/SectionAgentPanel';

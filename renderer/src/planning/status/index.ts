// Controls that show and edit statuses, shared by the Plan and the Reviews section.
export { StatusPill, ReviewStatusPill, ScopeChips, CategoryManager, statusMenuPoint, deleteCategoryText } from './StatusControls';

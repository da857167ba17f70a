// The Plan section and its parts.
export { PlanSection, type PlanSectionProps } from './PlanSection';
export { planRows } from './PlanTable';

// The deadline picker and the button that opens it, shared by the Plan, Venues and Reviews.
export { DeadlineButton } from './DeadlineButton';
export { DeadlinePicker } from './DeadlinePicker';

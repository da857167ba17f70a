// The settings dialog, the profile menu, the feedback form and the SSH dialog the frame opens.
import './settings.css';

export { SettingsDialog, sectionLabel, SECTION_LABELS, type SettingsSection } from './SettingsDialog';
export { ProfileMenu, ProfileAvatar } from './ProfileMenu';
export { FeedbackDialog } from './FeedbackDialog';
export { SshDialog, type SshRequest } from './SshDialog';
export type { SettingsAgent } from './agentStatus';
export type { ProviderLabel } from './AiSection';

// The version history of the workspace: the toolbar button and list, the version tab's view, restoring.
import './history.css';
export { HistoryButton } from './HistoryButton';
export { VersionDiffView } from './VersionDiffView';
export { RestoreVersionDialog } from './RestoreVersionDialog';
export { useVersionRestore, VERSION_RESTORED_EVENT, RESTORE_UNAVAILABLE, type VersionRestore } from './useVersionRestore';
export { useWorkspaceHistory, type WorkspaceHistory } from './useWorkspaceHistory';
export { versionTab, activeVersionOf, VERSION_TAB_ID, type ActiveVersion } from './versionTab';

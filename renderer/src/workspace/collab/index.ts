// Live sessions of the workspace: the shared document, its controller and hook, the editor binding, the panel.
import './collab.css';
export { CollabPanel } from './CollabPanel';
export { useCollab, COLLAB_FLUSHED_EVENT, type CollabState } from './useCollab';
export { useWorkspaceCollab, type WorkspaceCollab } from './useWorkspaceCollab';
export { useCollabBinding, type CollabBinding } from './useCollabBinding';
export { CollabDocument } from './collabDocument';
export { displayNameFrom, PROFILE_KEY, SERVER_KEY, isBindablePath, treeHasFile } from './collabRules';

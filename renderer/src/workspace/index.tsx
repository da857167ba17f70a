// The manuscript workspace: the one entry the frame loads (lazily) for a workspace tab.
import { WorkspaceWindow } from './WorkspaceWindow';

export { WorkspaceWindow };
export type { WorkspaceWindowProps } from './WorkspaceWindow';
export default WorkspaceWindow;

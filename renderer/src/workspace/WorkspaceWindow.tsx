import type { OpenedProject } from '../bridge';

export interface WorkspaceWindowProps {
  empty?: boolean;
  openDoc?: { id: string; title?: string; authors?: string; year?: number | string; venue?: string; abstract?: string } | null;
  openRoot?: string | null;
  openedProject?: OpenedProject | null;
  openRootRequestId?: string | number;
  isActive?: boolean;
}

export function WorkspaceWindow({ empty = false }: WorkspaceWindowProps) {
  return (
    <div className="ws-root" data-testid="workspace">
      {empty ? 'Choose a manuscript from Home to start reading and writing.' : 'Opening manuscript…'}
    </div>
  );
}

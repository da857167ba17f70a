// The workspace mounted alone, for browser tests: `?root=` names the folder to open;
// `?create=` (and `&base=`) makes a new manuscript folder first, as the frame does.
import '../bridge/install';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { EngineProvider, oskel, type OpenedProject } from '../bridge';
import { installTheme, ToastHost } from '../kit';
import { WorkspaceWindow } from './index';

installTheme();
const params = new URLSearchParams(location.search);

function TestWorkspace() {
  const [created, setCreated] = useState<OpenedProject | null>(null);
  useEffect(() => {
    const name = params.get('create');
    if (name) void oskel()?.project?.create?.(name, params.get('base')).then(setCreated);
  }, []);
  return <WorkspaceWindow openRoot={params.get('root')} openedProject={created} />;
}

createRoot(document.getElementById('root')!).render(
  <EngineProvider>
    <ToastHost>
      <TestWorkspace />
    </ToastHost>
  </EngineProvider>,
);

// The workspace mounted alone, for browser tests: `?root=` names the folder to open.
import '../bridge/install';
import { createRoot } from 'react-dom/client';
import { EngineProvider } from '../bridge';
import { installTheme, ToastHost } from '../kit';
import { WorkspaceWindow } from './index';

installTheme();
const root = new URLSearchParams(location.search).get('root');
createRoot(document.getElementById('root')!).render(
  <EngineProvider>
    <ToastHost>
      <WorkspaceWindow openRoot={root} />
    </ToastHost>
  </EngineProvider>,
);

import './bridge/install';
import { createRoot } from 'react-dom/client';
import { EngineProvider } from './bridge';
import { installTheme, ToastHost } from './kit';
import { AppShell } from './frame/AppShell';
import { LibraryHost } from './frame/LibraryHost';
import { installProfile } from './bridge/settings';
import { warmUpReaderWhenIdle } from './reader';
import { loadNetworkAheadWhenIdle } from './library';

installTheme();
installProfile();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <EngineProvider>
      <ToastHost>
        <LibraryHost>
          <AppShell />
        </LibraryHost>
      </ToastHost>
    </EngineProvider>,
  );
  // The first PDF of a session would otherwise wait while the reader and pdf.js load and compile.
  warmUpReaderWhenIdle();
  // The citation network's first opening would otherwise load, compile and start its code between two frames.
  loadNetworkAheadWhenIdle();
}

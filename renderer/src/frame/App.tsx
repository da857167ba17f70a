import { useEngineStatus } from '../bridge';
import { EngineUnavailableNotice, useEngineUnreachable } from './EngineUnavailableNotice';
import './frame.css';

/** The application frame. Tabs, rail and views mount here as their areas arrive. */
export function App() {
  const status = useEngineStatus();
  const unreachable = useEngineUnreachable();
  return (
    <main className="frame-root" data-engine-status={status}>
      <h1 data-testid="app-title" className="frame-title">
        Oskel Research
      </h1>
      {unreachable && <EngineUnavailableNotice action="the engine" />}
    </main>
  );
}

import { useContext, useEffect, useState } from 'react';
import { EngineContext, oskel } from '../bridge';
import { AnimatedDots } from '../kit';

export const NOTICE_LOADING_MS = 6_000;

/** Shown by views that cannot work while the engine is unreachable. */
export function EngineUnavailableNotice({ action }: { action: string }) {
  const { retry } = useContext(EngineContext);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    const timer = setTimeout(() => setLoading(false), NOTICE_LOADING_MS);
    return () => clearTimeout(timer);
  }, []);
  if (loading) {
    return (
      <div className="frame-notice">
        Loading
        <AnimatedDots />
      </div>
    );
  }
  const tryAgain = async () => {
    try {
      await oskel()?.restartEngine?.();
    } catch {
      // The retry below reports whatever state follows.
    }
    retry();
  };
  return (
    <div className="frame-notice" role="alert">
      {action.charAt(0).toUpperCase() + action.slice(1)} is unavailable —{' '}
      <button type="button" className="frame-link" onClick={() => void tryAgain()}>
        try again
      </button>
    </div>
  );
}

export const useEngineUnreachable = () => useContext(EngineContext).status === 'unreachable';

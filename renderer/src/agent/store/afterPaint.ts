// Work that can wait until the frames showing a change have been drawn: a chat's local copy,
// written when its turn ends, is the whole conversation as JSON, and writing it in the commit
// that ends the turn holds back the frame that shows the answer's end, and the answer's last
// text may take the frame after it as well. Work still waiting when the page goes away is done
// then, so a reload right after an answer loses no write.
import { afterNextFrame } from '../client/agentClient';

const waiting = new Set<() => void>();
let leaveWatched = false;

function watchPageLeave(): void {
  if (leaveWatched || typeof window === 'undefined' || typeof window.addEventListener !== 'function') return;
  leaveWatched = true;
  window.addEventListener('pagehide', runWaiting);
  window.addEventListener('beforeunload', runWaiting);
}

const afterTwoFrames = () => afterNextFrame().then(afterNextFrame);

/**
 * Runs `work` once the next two frames have been drawn. The returned function runs it at once
 * instead, when it has not run yet: for whoever must see it done before going on.
 */
export function afterPaint(work: () => void, frames: () => Promise<void> = afterTwoFrames): () => void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    waiting.delete(run);
    work();
  };
  waiting.add(run);
  watchPageLeave();
  void frames().then(run);
  return run;
}

/** Runs all waiting work now, oldest first. */
export function runWaiting(): void {
  for (const run of [...waiting]) run();
}

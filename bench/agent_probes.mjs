// What the agent bench measures besides the page's own clock: the browser processes' main-thread
// CPU (from /proc) and, in the page before the front end, its long tasks, local storage writes,
// where each frame's time goes and when the answer's stream started and ended. `instrument` is
// sent to the page as source: it uses nothing from this module.
import { readdirSync, readFileSync } from 'node:fs';

/**
 * Main-thread CPU milliseconds of each process below this one (the browser's processes), from
 * /proc: the main thread's task has the process's own id.
 */
export function mainThreadCpu() {
  const children = new Map();
  const stat = (path) => {
    const text = readFileSync(path, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  };
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(stat(`/proc/${entry}/stat`)[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // Gone since the listing.
    }
  }
  const cpu = new Map();
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      try {
        const fields = stat(`/proc/${child}/task/${child}/stat`);
        cpu.set(child, ((Number(fields[11]) + Number(fields[12])) * 1000) / 100);
      } catch {
        // Gone since the listing.
      }
      walk(child);
    }
  };
  walk(process.pid);
  return cpu;
}

// In the page before the front end: every long task.
export function instrument() {
  window.__bench = { longTasks: [], longTasksSeen: PerformanceObserver.supportedEntryTypes?.includes('longtask') === true, storage: { writes: 0, chars: 0, ms: 0 } };
  // Local storage writes (the chat's local copy): how many, how much and how long.
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    const t0 = performance.now();
    try {
      return setItem.call(this, key, value);
    } finally {
      const s = window.__bench.storage;
      s.writes++;
      s.chars += String(value).length;
      s.ms += performance.now() - t0;
    }
  };
  performance.setResourceTimingBufferSize(100_000);
  // Where a frame's time goes: each frame from its first animation-frame callback, to the end
  // of its script, to the layout that grew the transcript (seen by a resize observer, which runs
  // after layout), to a timer set in the frame (its paint, and any task the engine runs before that timer).
  const frames = (window.__bench.frames = []);
  let frameTime = -1;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) =>
    request((t) => {
      if (t !== frameTime) {
        frameTime = t;
        const frame = (window.__bench.frame = { start: performance.now(), scripted: NaN, laidOut: NaN, end: NaN });
        setTimeout(() => {
          frame.end = performance.now();
          frames.push(frame);
        }, 0);
      }
      const out = cb(t);
      // The frame's script ends with the last of its callbacks' microtasks (React's render among them).
      const frame = window.__bench.frame;
      queueMicrotask(() => (frame.scripted = performance.now()));
      return out;
    });
  // The answer's stream as the page sees it when a worker reads it (its request is then not in the
  // page's timeline): when the page asked the worker for a turn, when the reply's head came back
  // and when the worker said the stream ended.
  const stream = (window.__bench.stream = []);
  const NativeWorker = window.Worker;
  if (NativeWorker) {
    window.Worker = class extends NativeWorker {
      constructor(url, options) {
        super(url, options);
        if (options?.name !== 'agent-stream') return;
        this.addEventListener('message', (event) => {
          const kind = event.data?.kind;
          if (kind === 'reply' || kind === 'end') stream.push({ kind, id: event.data.id, at: performance.now() });
        });
      }
      postMessage(message, ...rest) {
        if (message?.kind === 'start') stream.push({ kind: 'start', id: message.id, at: performance.now() });
        return super.postMessage(message, ...rest);
      }
    };
  }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
}

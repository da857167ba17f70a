import { invokeHost } from './host';

export const AUTO_VERSION_LABEL = 'Auto-saved version';
export const COMPILED_VERSION_PREFIX = 'Compiled successfully —';
export const AUTO_VERSION_DELAY_MS = 1_500;

// One pending timer per manuscript root; roots are compared as exact texts.
const pending = new Map<string, ReturnType<typeof setTimeout>>();

/** Arms (or re-arms) the automatic version of `root`, 1,500 ms from now. */
export function scheduleAutoVersion(root: string): void {
  cancelAutoVersion(root);
  const timer = setTimeout(() => {
    pending.delete(root);
    invokeHost('project_save_version', { root, label: AUTO_VERSION_LABEL }).catch(() => {});
  }, AUTO_VERSION_DELAY_MS);
  pending.set(root, timer);
}

export function cancelAutoVersion(root: string): void {
  const timer = pending.get(root);
  if (timer === undefined) return;
  clearTimeout(timer);
  pending.delete(root);
}

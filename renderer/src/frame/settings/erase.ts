// "Erase everything": the engine's records first, then the PDF store; the page reloads only when
// both are gone, so a store that could not be cleared is reported rather than hidden by a reload.
import { errorText } from '../../bridge';

export const CONFIRM_WORD = 'DELETE';

export interface EraseDeps {
  reset: (confirm: string) => Promise<unknown>;
  clearStore?: () => Promise<unknown>;
  /** Drops what the page keeps of the erased manuscripts (their tabs, the recent list). */
  forget: () => void;
  reload: () => void;
}

/** The status line once the erase is over (the reload has been asked for when it is null). */
export async function eraseEverything(deps: EraseDeps): Promise<string | null> {
  try {
    await deps.reset(CONFIRM_WORD);
    if (!deps.clearStore) throw new Error('the PDF store is not available');
    await deps.clearStore();
  } catch (error) {
    return `Delete failed: ${errorText(error)}`;
  }
  deps.forget();
  deps.reload();
  return null;
}

import { createEmitter } from './emitter';
import { testHost } from './env';
import { invokeHost, listenHost } from './host';

export const UPDATE_NOTICE_TEXT =
  'Automatic updates aren’t enabled in this build yet — they’ll arrive in an upcoming release. For now, download new versions from our releases page.';

const menuBus = createEmitter<string>();
let menuListenerStarted = false;

/** Subscribes to `menu:command` exactly once for the page's life; never unsubscribed. */
export function startMenuListener(): void {
  if (menuListenerStarted) return;
  menuListenerStarted = true;
  listenHost<unknown>('menu:command', (payload) => {
    if (typeof payload !== 'string' || payload === '') return;
    if (payload === 'check-for-updates') {
      void showUpdateNotice();
      return;
    }
    menuBus.emit(payload);
  });
}

export function onMenuCommand(cb: (id: string) => void): () => void {
  startMenuListener();
  return menuBus.subscribe(cb);
}

async function showUpdateNotice(): Promise<void> {
  if (testHost()) return;
  let version = '';
  try {
    const reply = await invokeHost('plugin:app|version', {});
    version = typeof reply === 'string' ? reply : '';
  } catch {
    version = '';
  }
  try {
    await invokeHost('plugin:dialog|message', {
      message: UPDATE_NOTICE_TEXT,
      title: `Check for Updates — Oskel ${version}`,
      kind: 'info',
    });
  } catch {
    // A failing dialog is not worth bothering the user about.
  }
}

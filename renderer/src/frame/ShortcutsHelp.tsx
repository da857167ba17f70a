import { Dialog, DialogBody, DialogHeader, formatShortcut } from '../kit';
import type { ShortcutSpec } from './shortcuts';

export function ShortcutsHelp({ shortcuts, onClose }: { shortcuts: ShortcutSpec[]; onClose: () => void }) {
  const scopes = [...new Set(shortcuts.map((s) => s.scope))];
  return (
    <Dialog onClose={onClose} label="Keyboard shortcuts" className="shortcuts-help">
      <DialogHeader title="Keyboard shortcuts" onClose={onClose} />
      <DialogBody>
        <div className="shortcuts-list">
          {scopes.map((scope) => (
            <section key={scope}>
              <h3 className="shortcuts-scope">{scope}</h3>
              {shortcuts
                .filter((s) => s.scope === scope)
                .map((s) => (
                  <div key={s.combo} className="shortcuts-row">
                    <span>{s.label}</span>
                    <kbd className="kit-kbd">{formatShortcut(s.combo)}</kbd>
                  </div>
                ))}
            </section>
          ))}
        </div>
        <p className="shortcuts-note">{`Plus: ${formatShortcut('mod+s')} saves the active file in the Workspace.`}</p>
      </DialogBody>
    </Dialog>
  );
}

import { useRef, useState } from 'react';
import { FolderPlus, Trash2, Download } from 'lucide-react';
import { Button, MenuItem, Popover } from '../../kit';
import { NewCollectionEntry, useBibtexExport } from '../actions';
import type { InspectorProps } from './types';

/** Several papers selected: bulk actions on the whole selection. */
export function SelectionSummary({ ctx }: { ctx: InspectorProps }) {
  const ids = ctx.selectedIds;
  const n = ids.length;
  const exporter = useBibtexExport();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const menuButton = useRef<HTMLButtonElement | null>(null);
  return (
    <div className="lib-detail">
      <h2 className="lib-detail-title">{n} references selected</h2>
      <div className="lib-muted">Actions apply to the whole selection. Ctrl-click toggles a row; shift-click selects a range.</div>
      <div className="lib-bulk">
        <Button
          ref={menuButton}
          variant="secondary"
          size="sm"
          onClick={(event) => {
            const box = event.currentTarget.getBoundingClientRect();
            setMenu(menu ? null : { x: box.right - 230, y: box.bottom + 4 });
          }}
        >
          <FolderPlus size={13} /> Add all to collection{' '}
        </Button>
        {menu && (
          <Popover onClose={() => setMenu(null)} closeOnEscape trigger={menuButton} point={menu} width={230} estHeight={Math.max(1, ctx.collections.length) * 30 + 44} role="menu" aria-label="Add all to collection" padding="xs">
            {ctx.collections.length === 0 && <div className="lib-menu-empty">No collections yet</div>}
            {ctx.collections.map((name) => (
              <MenuItem
                key={name}
                label={name}
                onPress={() => {
                  ctx.addMany(ids, name);
                  setMenu(null);
                }}
              />
            ))}
            <NewCollectionEntry
              onCreate={(name) => {
                ctx.addCollection(name);
                ctx.addMany(ids, name);
                setMenu(null);
              }}
            />
          </Popover>
        )}
        <Button variant="secondary" size="sm" disabled={exporter.exporting} onClick={() => void exporter.run({ paperIds: ids, filename: 'references.bib' })}>
          <Download size={13} /> Export as BibTeX
        </Button>
        {exporter.status && <div className="lib-muted">{exporter.status}</div>}
        {ctx.deleting ? (
          <div className="lib-confirm" role="status" aria-label="Delete progress">
            <div className="lib-confirm-title">
              Deleting {ctx.deleting.done} of {ctx.deleting.total} references…
            </div>
            <progress max={ctx.deleting.total} value={ctx.deleting.done} aria-label="Deleted so far" />
          </div>
        ) : confirming ? (
          <div className="lib-confirm">
            <div className="lib-confirm-title">Delete {n} references?</div>
            <div className="lib-muted">Removes the saved entries, attached PDFs, and index data.</div>
            <div className="lib-confirm-actions">
              <Button variant="danger" size="sm" disabled={ctx.deleting !== null} onClick={() => ctx.deleteRefs(ids)}>
                Delete
              </Button>
              <Button variant="ghost" size="sm" onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </div>
          </div>
        ) : (
          <Button variant="danger-outline" size="sm" onClick={() => setConfirming(true)}>
            <Trash2 size={13} /> Delete from library
          </Button>
        )}
      </div>
    </div>
  );
}

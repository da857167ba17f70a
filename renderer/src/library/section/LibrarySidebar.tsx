import { memo, useRef, useState } from 'react';
import { FileUp, Library, MoreHorizontal, Network, Plus, Folder } from 'lucide-react';
import { AnimatedDots, Button, ConfirmDialog, MenuItem, Popover, Tooltip } from '../../kit';

interface LibrarySidebarProps {
  total: number;
  collections: string[];
  counts: Record<string, number>;
  activeCollection: string | null;
  commonView: boolean;
  importing: boolean;
  onAll: () => void;
  onCollection: (name: string) => void;
  onCommon: () => void;
  onAddCollection: (name: string) => void;
  onRenameCollection: (oldName: string, newName: string) => void;
  onRemoveCollection: (name: string) => void;
  onImport: () => void;
}

function NameInput({ initial, placeholder, onDone }: { initial: string; placeholder?: string; onDone: (name: string | null) => void }) {
  const [name, setName] = useState(initial);
  const done = useRef(false);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      autoFocus
      className="lib-input lib-side-input"
      placeholder={placeholder}
      aria-label={placeholder ?? 'Collection name'}
      value={name}
      onChange={(event) => setName(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') finish(name);
        else if (event.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(name)}
    />
  );
}

function SideItem({ icon: Icon, label, count, selected, onPress }: { icon: typeof Folder; label: string; count?: number; selected: boolean; onPress: () => void }) {
  return (
    <button type="button" className={`lib-side-item${selected ? ' lib-side-item-selected' : ''}`} aria-current={selected ? 'true' : undefined} onClick={onPress}>
      <Icon size={14} />
      <span className="lib-ellipsis">{label}</span>
      {count !== undefined && <span className="lib-side-count">{count}</span>}
    </button>
  );
}

/** The Library's left panel: all references, the collections and the insights. */
export const LibrarySidebar = memo(function LibrarySidebar(props: LibrarySidebarProps) {
  const [adding, setAdding] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ name: string; point: { x: number; y: number } } | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  return (
    <div className="lib-sidebar">
      <div className="lib-side-body">
        <div className="lib-section-label">References</div>
        <SideItem icon={Library} label="All references" count={props.total} selected={!props.commonView && props.activeCollection === null} onPress={props.onAll} />

        <div className="lib-section-label lib-side-heading">
          <span>Collections</span>
          <Tooltip label="New collection">
            <button type="button" className="lib-icon-button" aria-label="New collection" onClick={() => setAdding(true)}>
              <Plus size={13} />
            </button>
          </Tooltip>
        </div>
        {adding && (
          <NameInput
            initial=""
            placeholder="Collection name"
            onDone={(name) => {
              if (name !== null && name.trim() !== '') props.onAddCollection(name.trim());
              setAdding(false);
            }}
          />
        )}
        {props.collections.length === 0 && !adding && <div className="lib-muted lib-side-empty">No collections yet.</div>}
        {props.collections.map((name) =>
          renaming === name ? (
            <NameInput
              key={name}
              initial={name}
              onDone={(next) => {
                if (next !== null) props.onRenameCollection(name, next);
                setRenaming(null);
              }}
            />
          ) : (
            <div key={name} className="lib-side-row">
              <SideItem icon={Folder} label={name} count={props.counts[name] ?? 0} selected={!props.commonView && props.activeCollection === name} onPress={() => props.onCollection(name)} />
              <Tooltip label="More actions">
                <button type="button" className="lib-icon-button lib-side-more" aria-label={`${name} — more actions`} onClick={(event) => setMenu({ name, point: { x: event.clientX, y: event.clientY } })}>
                  <MoreHorizontal size={13} />
                </button>
              </Tooltip>
            </div>
          ),
        )}

        <div className="lib-section-label lib-side-heading">Insights</div>
        <SideItem icon={Network} label="Common citations" selected={props.commonView} onPress={props.onCommon} />
      </div>
      <div className="lib-side-foot">
        <Button variant="secondary" size="sm" disabled={props.importing} onClick={props.onImport}>
          <FileUp size={13} />
          {props.importing ? (
            <>
              Importing
              <AnimatedDots />
            </>
          ) : (
            'Import references'
          )}
        </Button>
      </div>
      {menu && (
        <Popover onClose={() => setMenu(null)} closeOnEscape point={menu.point} width={160} estHeight={80} role="menu" aria-label={`${menu.name} actions`} padding="xs">
          <MenuItem
            label="Rename"
            onPress={() => {
              setRenaming(menu.name);
              setMenu(null);
            }}
          />
          <MenuItem
            danger
            label="Delete"
            onPress={() => {
              setDeleting(menu.name);
              setMenu(null);
            }}
          />
        </Popover>
      )}
      {deleting !== null && (
        <ConfirmDialog
          title={`Delete the “${deleting}” collection?`}
          body="Papers stay in your library; only this grouping is removed."
          confirmLabel="Delete"
          danger
          onConfirm={() => {
            props.onRemoveCollection(deleting);
            setDeleting(null);
          }}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
});

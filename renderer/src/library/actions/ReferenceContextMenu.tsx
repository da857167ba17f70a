import { useState } from 'react';
import { BookOpen, ChevronLeft, FolderPlus, FileText, MinusCircle, Trash2 } from 'lucide-react';
import { AnimatedDots, MenuItem, Popover } from '../../kit';
import { useManuscriptChoices, type ManuscriptChoice } from './manuscripts';
import { NewCollectionEntry } from './NewCollectionEntry';

interface ReferenceContextMenuProps {
  point: { x: number; y: number };
  count: number;
  canOpenPdf: boolean;
  activeCollection: string | null;
  collections: string[];
  onOpenPdf: () => void;
  onAddToCollection: (name: string) => void;
  onCreateCollection: (name: string) => void;
  onRemoveFromCollection: () => void;
  onCite: (manuscript: ManuscriptChoice) => void;
  onDelete: () => void;
  onClose: () => void;
}

type View = 'root' | 'collections' | 'manuscripts' | 'confirm';

/** The table's menu for the selection; every action closes it. */
export function ReferenceContextMenu(props: ReferenceContextMenuProps) {
  const [view, setView] = useState<View>('root');
  const manuscripts = useManuscriptChoices(view === 'manuscripts');
  const act = (fn: () => void) => () => {
    fn();
    props.onClose();
  };
  const back = <MenuItem icon={ChevronLeft} label=" Back" onPress={() => setView('root')} />;
  const one = props.count === 1;
  return (
    <Popover onClose={props.onClose} closeOnEscape shield point={props.point} width={250} estHeight={212} role="menu" aria-label="Reference actions" padding="xs">
      {view === 'root' && (
        <>
          {one && props.canOpenPdf && <MenuItem icon={BookOpen} label="Open PDF" onPress={act(props.onOpenPdf)} />}
          <MenuItem icon={FolderPlus} label="Add to collection" onPress={() => setView('collections')} />
          <MenuItem icon={FileText} label="Add to manuscript bibliography" onPress={() => setView('manuscripts')} />
          {props.activeCollection !== null && (
            <MenuItem icon={MinusCircle} label={`Remove from “${props.activeCollection}”`} onPress={act(props.onRemoveFromCollection)} />
          )}
          <div className="lib-menu-separator" role="separator" />
          <MenuItem icon={Trash2} danger label="Delete from library…" onPress={() => setView('confirm')} />
        </>
      )}
      {view === 'collections' && (
        <>
          {back}
          {props.collections.length === 0 && <div className="lib-menu-empty">No collections yet</div>}
          {props.collections.map((name) => (
            <MenuItem key={name} label={name} onPress={act(() => props.onAddToCollection(name))} />
          ))}
          <NewCollectionEntry onCreate={(name) => act(() => props.onCreateCollection(name))()} />
        </>
      )}
      {view === 'manuscripts' && (
        <>
          {back}
          {manuscripts.loading ? (
            <div className="lib-menu-empty">
              Loading manuscripts
              <AnimatedDots />
            </div>
          ) : manuscripts.list.length === 0 ? (
            <div className="lib-menu-empty">No manuscripts yet — create one in Plan.</div>
          ) : (
            manuscripts.list.map((m) => <MenuItem key={m.manuscript_id} label={m.title} onPress={act(() => props.onCite(m))} />)
          )}
        </>
      )}
      {view === 'confirm' && (
        <div className="lib-confirm">
          <div className="lib-confirm-title">{one ? 'Delete this reference from the library?' : `Delete ${props.count} references from the library?`}</div>
          <div className="lib-muted">{one ? 'Removes the saved entry, attached PDFs, and index data.' : 'Removes the saved entries, attached PDFs, and index data.'}</div>
          <div className="lib-confirm-actions">
            <button type="button" className="kit-button kit-button-ghost kit-button-sm" onClick={() => setView('root')}>
              Cancel
            </button>
            <button type="button" className="kit-button kit-button-danger kit-button-sm" onClick={act(props.onDelete)}>
              Delete
            </button>
          </div>
        </div>
      )}
    </Popover>
  );
}

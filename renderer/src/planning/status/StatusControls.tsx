import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Check, ChevronDown, GripVertical, MoreHorizontal, Settings2, Trash2 } from 'lucide-react';
import { Popover, useConfirm } from '../../kit';
import {
  manuscriptStatusStore,
  PALETTE,
  reviewStatusStore,
  statusColor,
  statusLabel,
  useStatusCategories,
  type StatusCategoryStore,
} from '../model/statusCategories';
import { useFittedLeft } from '../shared/useFittedLeft';
import './status.css';

const MENU_WIDTH = 168;

/** Where the menu goes: 4 px below the button, or above it when it would pass the window's bottom. */
export function statusMenuPoint(button: DOMRect, rows: number, withRemove: boolean, viewHeight: number) {
  const height = 8 + 30 * rows + (withRemove ? 36 : 0);
  const below = button.bottom + 4;
  return { x: Math.round(button.left), y: Math.round(below + height > viewHeight ? button.top - 4 - height : below) };
}

interface PillProps {
  status: string;
  onChange?: (id: string) => void;
  onRemove?: () => void;
  compact?: boolean;
  trigger?: 'dot' | 'more';
}

function StatusMenuButton({ store, kind, status, onChange, onRemove, compact = false, trigger = 'dot' }: PillProps & { store: StatusCategoryStore; kind: 'manuscript' | 'review' }) {
  const { categories } = useStatusCategories(store);
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);
  const label = statusLabel(status, categories);
  const color = statusColor(status, categories);
  const dash = kind === 'review' ? ' - ' : ' — ';
  const title = trigger === 'more' ? 'More actions' : onChange ? `${label}${dash}change status` : label;
  const withRemove = kind === 'manuscript' && Boolean(onRemove);
  const opener = useRef<HTMLButtonElement | null>(null);
  return (
    <>
      <button
        ref={opener}
        type="button"
        className={`status-pill${compact ? ' status-pill-compact' : ''}`}
        title={title}
        aria-label={`${kind === 'review' ? 'Review status' : 'Status'}: ${label}`}
        disabled={!onChange && !onRemove}
        onClick={(event) => {
          event.stopPropagation();
          const rect = event.currentTarget.getBoundingClientRect();
          setPoint(point ? null : statusMenuPoint(rect, categories.length, withRemove, window.innerHeight));
        }}
      >
        {trigger === 'more' ? (
          <MoreHorizontal size={14} />
        ) : (
          <>
            <span className="kit-dot" style={{ background: color }} />
            {!compact && <span>{label}</span>}
            {!compact && <ChevronDown size={12} />}
          </>
        )}
      </button>
      {point && (
        <StatusMenu point={point} trigger={opener} onClose={() => setPoint(null)}>
          {categories.map((category) => (
            <button
              key={category.id}
              type="button"
              role="menuitem"
              className="status-menu-row"
              onClick={(event) => {
                event.stopPropagation();
                setPoint(null);
                if (category.id !== status) onChange?.(category.id);
              }}
            >
              <span className="kit-dot" style={{ background: PALETTE[category.color] }} />
              <span className="status-menu-label">{category.label}</span>
              {category.id === status && <Check size={12} />}
            </button>
          ))}
          {withRemove && (
            <>
              <div className="status-menu-divider" />
              <button
                type="button"
                role="menuitem"
                className="status-menu-row status-menu-danger"
                onClick={(event) => {
                  event.stopPropagation();
                  setPoint(null);
                  onRemove?.();
                }}
              >
                <Trash2 size={12} />
                <span className="status-menu-label">Remove from Plan</span>
              </button>
            </>
          )}
        </StatusMenu>
      )}
    </>
  );
}

/** The menu at its point, moved left as far as it must to stay inside the window. */
function StatusMenu({ point, trigger, onClose, children }: { point: { x: number; y: number }; trigger: RefObject<HTMLElement | null>; onClose: () => void; children: ReactNode }) {
  const anchor = useRef<HTMLDivElement | null>(null);
  const left = useFittedLeft(anchor, point.x);
  return (
    <div ref={anchor} className="status-menu-anchor" style={{ position: 'fixed', left, top: point.y, zIndex: 900 }}>
      <Popover onClose={onClose} closeOnEscape trigger={trigger} width={MENU_WIDTH} padding="xs" role="menu">
        {children}
      </Popover>
    </div>
  );
}

export const StatusPill = (props: PillProps) => <StatusMenuButton {...props} store={manuscriptStatusStore} kind="manuscript" />;
export const ReviewStatusPill = (props: Omit<PillProps, 'onRemove'>) => <StatusMenuButton {...props} store={reviewStatusStore} kind="review" />;

export function ScopeChips({ options, active, onSelect, trailing }: { options: { label: string; value: string; count: number }[]; active: string; onSelect: (value: string) => void; trailing?: ReactNode }) {
  return (
    <div className="scope-chips-row">
      <div className="scope-chips">
        {options.map((option) => (
          <button key={option.value} type="button" className="scope-chip" aria-pressed={option.value === active} onClick={() => onSelect(option.value)}>
            {option.label}
            <span className="scope-chip-count">{option.count}</span>
          </button>
        ))}
      </div>
      {trailing}
    </div>
  );
}

/** The confirmation text for deleting a category that `n` items use. */
export function deleteCategoryText(label: string, n: number, targetLabel: string) {
  return { title: `Delete “${label}”?`, body: `${n} ${n > 1 ? 'items' : 'item'} will move to “${targetLabel}”.` };
}

interface CategoryManagerProps {
  store: StatusCategoryStore;
  count: (statusId: string) => number;
  onReassign: (fromId: string, toId: string) => void;
}

export function CategoryManager({ store, count, onReassign }: CategoryManagerProps) {
  const { categories, add, update, remove, moveTo } = useStatusCategories(store);
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [newLabel, setNewLabel] = useState('');
  const [armed, setArmed] = useState<string | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const { confirm, confirmDialog } = useConfirm();
  const draftsRef = useRef(drafts);
  draftsRef.current = drafts;

  const commit = (id: string) => {
    const draft = draftsRef.current[id];
    if (draft === undefined) return;
    const current = store.getCategories().find((c) => c.id === id);
    if (current && draft.trim() !== '' && draft.trim() !== current.label) update(id, { label: draft });
    setDrafts(({ [id]: _dropped, ...rest }) => rest);
  };
  const close = () => {
    for (const id of Object.keys(draftsRef.current)) commit(id);
    setAnchor(null);
  };
  const submitNew = () => {
    if (add({ label: newLabel })) setNewLabel('');
  };
  const onDelete = async (id: string, label: string) => {
    const list = store.getCategories();
    if (list.length <= 1) return;
    const target = list.find((c) => c.id !== id)!;
    const n = count(id);
    if (n > 0) {
      const text = deleteCategoryText(label, n, target.label);
      if (!(await confirm({ ...text, confirmLabel: 'Delete', danger: true }))) return;
      onReassign(id, target.id);
    }
    const index = store.getCategories().findIndex((c) => c.id === id);
    remove(id);
    // The deleted row's button had the focus: the row that takes its place gets it, not the page.
    if (index >= 0) focusAfterDelete.current = index;
  };
  const focusAfterDelete = useRef<number | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const opener = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    const index = focusAfterDelete.current;
    focusAfterDelete.current = null;
    const rows = panel.current?.querySelectorAll<HTMLElement>('.category-row');
    if (index === null || !rows) return;
    const row = rows[Math.min(index, rows.length - 1)];
    const button = row?.querySelector<HTMLButtonElement>('button:not([disabled])');
    (button ?? row?.querySelector<HTMLElement>('.category-input') ?? panel.current?.querySelector<HTMLElement>('[aria-label="New category name"]'))?.focus();
  }, [categories]);
  useEffect(() => {
    if (!dragged) return;
    const end = () => {
      setDragged(null);
      setArmed(null);
    };
    window.addEventListener('dragend', end);
    return () => window.removeEventListener('dragend', end);
  }, [dragged]);

  const only = categories.length <= 1;
  return (
    <>
      <button
        ref={opener}
        type="button"
        className="kit-icon-button"
        title="Manage categories"
        aria-label="Manage categories"
        onClick={(event) => (anchor ? close() : setAnchor(event.currentTarget.getBoundingClientRect()))}
      >
        <Settings2 size={14} />
      </button>
      {anchor && (
        <div ref={panel} style={{ position: 'fixed', left: anchor.right - 300, top: anchor.bottom + 6, zIndex: 900 }}>
          <Popover onClose={close} closeOnEscape trigger={opener} width={300} padding="sm" aria-label="Categories">
            <div className="category-title">Categories</div>
            {categories.map((category, index) => (
              <div
                key={category.id}
                className={`category-row${dragged === category.id ? ' category-row-dragged' : ''}`}
                draggable={armed === category.id}
                onDragStart={(event) => {
                  event.dataTransfer.setData('text/plain', category.id);
                  event.dataTransfer.effectAllowed = 'move';
                  setDragged(category.id);
                }}
                onDragEnter={() => dragged && dragged !== category.id && moveTo(dragged, index)}
                onDragOver={(event) => dragged && event.preventDefault()}
                onDragEnd={() => {
                  setDragged(null);
                  setArmed(null);
                }}
              >
                <span
                  className="category-handle"
                  aria-label={`Reorder ${category.label}`}
                  title="Drag to reorder"
                  onMouseDown={() => setArmed(category.id)}
                  onMouseUp={() => setArmed(null)}
                >
                  <GripVertical size={12} />
                </span>
                <span className="kit-dot" style={{ background: PALETTE[category.color] }} />
                <input
                  className="category-input"
                  aria-label={`Rename ${category.label}`}
                  value={drafts[category.id] ?? category.label}
                  onChange={(event) => setDrafts((d) => ({ ...d, [category.id]: event.target.value }))}
                  onBlur={() => commit(category.id)}
                  onKeyDown={(event) => event.key === 'Enter' && event.currentTarget.blur()}
                />
                <button
                  type="button"
                  className="kit-icon-button"
                  title={only ? 'Keep at least one category' : 'Delete category'}
                  aria-label={only ? 'Keep at least one category' : 'Delete category'}
                  disabled={only}
                  onClick={() => void onDelete(category.id, category.label)}
                >
                  <Trash2 size={12} />
                </button>
              </div>
            ))}
            <div className="category-add">
              <input
                className="category-input"
                placeholder="New category..."
                aria-label="New category name"
                value={newLabel}
                onChange={(event) => setNewLabel(event.target.value)}
                onKeyDown={(event) => event.key === 'Enter' && submitNew()}
              />
              <button type="button" className="kit-button kit-button-secondary kit-button-sm" disabled={newLabel.trim() === ''} onClick={submitNew}>
                Add
              </button>
            </div>
          </Popover>
        </div>
      )}
      {confirmDialog}
    </>
  );
}

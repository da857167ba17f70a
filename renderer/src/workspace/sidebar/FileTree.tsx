import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, File, Folder, FolderOpen } from 'lucide-react';
import { errorText, type ProjectTreeNode } from '../../bridge';
import { platformWords, useEscapeLayer } from '../../kit';

export interface TreeOperations {
  createFile(parent: string, name: string): Promise<void>;
  createFolder(parent: string, name: string): Promise<void>;
  rename(path: string, newName: string): Promise<void>;
  trash(path: string): Promise<void>;
  reveal(path: string): Promise<void>;
  previewFile(path: string): void;
  pinFile(path: string): void;
}

type Edit = null | { kind: 'create'; parent: string; type: 'file' | 'dir' } | { kind: 'rename'; path: string; initial: string; isDir: boolean };
type Menu = null | { node: ProjectTreeNode | null; x: number; y: number };
type TreeToast = null | { text: string; tone: 'info' | 'error' };

const TOAST_MS = { error: 4_500, info: 2_500 };

/** The part of a name to select for renaming: before the last "." when there is one after the first character. */
export function renameSelection(name: string, isDir: boolean): [number, number] {
  const dot = name.lastIndexOf('.');
  return !isDir && dot > 0 ? [0, dot] : [0, name.length];
}

export function FileTree({ tree, activePath, ops, badge }: { tree: ProjectTreeNode[]; activePath: string | null; ops: TreeOperations; badge?: (path: string) => ReactNode }) {
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [edit, setEdit] = useState<Edit>(null);
  const [menu, setMenu] = useState<Menu>(null);
  const [toast, setToast] = useState<TreeToast>(null);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS[toast.tone]);
    return () => clearTimeout(timer);
  }, [toast]);

  useEffect(() => {
    if (!menu) return;
    const close = (event: Event) => {
      if ((event.target as HTMLElement).closest?.('.ws-tree-menu')) return;
      setMenu(null);
    };
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [menu]);
  useEscapeLayer(() => setMenu(null), menu !== null);

  const expand = (path: string) => setExpanded((set) => new Set(set).add(path));
  const startCreate = (node: ProjectTreeNode | null, type: 'file' | 'dir') => {
    const parent = node?.type === 'dir' ? node.path : '';
    if (parent) expand(parent);
    setEdit({ kind: 'create', parent, type });
  };

  const commit = async (value: string): Promise<boolean> => {
    const name = value.trim();
    if (!edit) return true;
    try {
      if (edit.kind === 'create') {
        if (name === '') return false;
        await (edit.type === 'file' ? ops.createFile(edit.parent, name) : ops.createFolder(edit.parent, name));
      } else {
        if (name === '' || name === edit.initial) return false;
        await ops.rename(edit.path, name);
      }
      setEdit(null);
      return true;
    } catch (error) {
      setToast({ text: errorText(error), tone: 'error' });
      return false;
    }
  };

  const reveal = `Reveal in ${platformWords().fileManager}`;
  const menuItems = (node: ProjectTreeNode | null): (string | null)[] =>
    node == null
      ? ['New File', 'New Folder', null, reveal]
      : node.type === 'dir'
        ? ['New File', 'New Folder', null, 'Rename', 'Copy Relative Path', reveal, null, 'Delete']
        : ['Rename', 'Copy Relative Path', reveal, null, 'Delete'];

  const choose = async (item: string, node: ProjectTreeNode | null) => {
    setMenu(null);
    try {
      if (item === 'New File') startCreate(node, 'file');
      else if (item === 'New Folder') startCreate(node, 'dir');
      else if (item === 'Rename' && node) setEdit({ kind: 'rename', path: node.path, initial: node.name, isDir: node.type === 'dir' });
      else if (item === 'Copy Relative Path' && node) {
        await navigator.clipboard.writeText(node.path);
        setToast({ text: 'Copied path', tone: 'info' });
      } else if (item === reveal) await ops.reveal(node?.path ?? '');
      else if (item === 'Delete' && node) {
        await ops.trash(node.path);
        setToast({ text: `Moved “${node.name}” to Trash`, tone: 'info' });
      }
    } catch (error) {
      setToast({ text: errorText(error), tone: 'error' });
    }
  };

  const input = (depth: number, initial: string, isDir: boolean, type: 'file' | 'dir') => (
    <TreeInput key="edit" depth={depth} initial={initial} isDir={isDir} type={type} onCommit={commit} onCancel={() => setEdit(null)} />
  );

  const rows = (nodes: ProjectTreeNode[], depth: number, parent: string): ReactNode[] => {
    const out: ReactNode[] = [];
    if (edit?.kind === 'create' && edit.parent === parent) out.push(input(depth, '', edit.type === 'dir', edit.type));
    for (const node of nodes) {
      if (edit?.kind === 'rename' && edit.path === node.path) {
        out.push(input(depth, node.name, node.type === 'dir', node.type));
        continue;
      }
      const isDir = node.type === 'dir';
      const open = expanded.has(node.path);
      out.push(
        <div
          key={node.path}
          role="treeitem"
          aria-expanded={isDir ? open : undefined}
          className={`ws-tree-row${!isDir && node.path === activePath ? ' ws-tree-active' : ''}${!isDir && !node.editable ? ' ws-tree-dim' : ''}`}
          style={{ paddingLeft: 8 + 14 * depth }}
          data-path={node.path}
          onClick={() => {
            if (isDir) setExpanded((set) => (set.has(node.path) ? new Set([...set].filter((p) => p !== node.path)) : new Set(set).add(node.path)));
            else if (node.editable) ops.previewFile(node.path);
          }}
          onDoubleClick={() => !isDir && node.editable && ops.pinFile(node.path)}
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
            setMenu({ node, x: event.clientX, y: event.clientY });
          }}
        >
          {isDir ? (open ? <ChevronDown size={12} /> : <ChevronRight size={12} />) : <span className="ws-tree-spacer" />}
          {isDir ? open ? <FolderOpen size={14} /> : <Folder size={14} /> : <File size={14} />}
          <span className="ws-tree-name">{node.name}</span>
          {!isDir && badge?.(node.path)}
        </div>,
      );
      if (isDir && open) out.push(...rows(node.children ?? [], depth + 1, node.path));
    }
    return out;
  };

  return (
    <div
      className="ws-tree"
      role="tree"
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ node: null, x: event.clientX, y: event.clientY });
      }}
    >
      {rows(tree, 0, '')}
      {menu && (
        <div className="ws-tree-menu kit-popover" role="menu" aria-label="File actions" style={{ position: 'fixed', left: menu.x, top: menu.y }}>
          {menuItems(menu.node).map((item, i) =>
            item === null ? (
              <div key={i} className="ws-menu-separator" role="separator" />
            ) : (
              <button key={item} type="button" role="menuitem" className="ws-menu-item" onClick={() => void choose(item, menu.node)}>
                {item}
              </button>
            ),
          )}
        </div>
      )}
      {toast && <div className={`ws-tree-toast ws-tree-toast-${toast.tone}`} role="status">{toast.text}</div>}
    </div>
  );
}

function TreeInput({
  depth,
  initial,
  isDir,
  type,
  onCommit,
  onCancel,
}: {
  depth: number;
  initial: string;
  isDir: boolean;
  type: 'file' | 'dir';
  onCommit: (value: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLInputElement | null>(null);
  const running = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(...renameSelection(initial, isDir));
  }, [initial, isDir]);
  const commit = async () => {
    if (running.current || !ref.current) return;
    running.current = true;
    const done = await onCommit(ref.current.value);
    running.current = false;
    if (!done) ref.current?.focus();
  };
  return (
    <div className="ws-tree-row ws-tree-editing" style={{ paddingLeft: 8 + 14 * depth }}>
      {type === 'dir' ? <Folder size={14} /> : <File size={14} />}
      <input
        ref={ref}
        className="ws-tree-input"
        defaultValue={initial}
        aria-label={initial ? 'New name' : type === 'dir' ? 'Folder name' : 'File name'}
        onKeyDown={(event) => {
          if (event.key === 'Enter') void commit();
          else if (event.key === 'Escape') onCancel();
        }}
        onBlur={() => void commit()}
      />
    </div>
  );
}

import { useState } from 'react';
import { Plus } from 'lucide-react';

/** " New collection" in a menu: an input that commits a non-blank trimmed name on Enter. */
export function NewCollectionEntry({ onCreate, placeholder = 'Collection name…' }: { onCreate: (name: string) => void; placeholder?: string }) {
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState('');
  if (!editing) {
    return (
      <button type="button" role="menuitem" className="kit-menuitem" onClick={() => setEditing(true)}>
        <Plus size={14} />
        <span className="kit-menuitem-label"> New collection</span>
      </button>
    );
  }
  return (
    <input
      autoFocus
      className="lib-input lib-menu-input"
      placeholder={placeholder}
      aria-label="New collection name"
      value={name}
      onChange={(event) => setName(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && name.trim() !== '') {
          onCreate(name.trim());
          setName('');
          setEditing(false);
        } else if (event.key === 'Escape') {
          event.stopPropagation();
          setName('');
          setEditing(false);
        }
      }}
    />
  );
}

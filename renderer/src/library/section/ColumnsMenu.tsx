import { Check, Columns3 } from 'lucide-react';
import { Popover, Tooltip } from '../../kit';
import type { LibraryColumns } from '../model';
import { COLUMN_LABELS, type OptionalColumn } from './columns';
import { besideButton, usePopoverToggle } from './useMenuToggle';

const ORDER: OptionalColumn[] = ['pdf', 'authors', 'year', 'venue', 'type', 'citations', 'dateAdded'];
const WIDTH = 170;

/** The header's column chooser; it stays open while columns are toggled. */
export function ColumnsMenu({ columns, onToggle }: { columns: LibraryColumns; onToggle: (column: OptionalColumn) => void }) {
  // Placed on the window, right-aligned under the button: inside the header the table's scrolling
  // box cut it off at its right edge.
  const { value: point, close, buttonProps } = usePopoverToggle((button) => besideButton(button, (box) => box.right - WIDTH));
  return (
    <span className="lib-columns">
      <Tooltip label="Choose columns">
        <button type="button" className="lib-icon-button" aria-label="Choose columns" {...buttonProps}>
          <Columns3 size={13} />
        </button>
      </Tooltip>
      {point && (
        <Popover onClose={close} closeOnEscape point={point} placement={point.above ? 'above' : 'below'} width={WIDTH} estHeight={ORDER.length * 28 + 8} padding="xs" role="menu" aria-label="Columns">
          {ORDER.map((column) => (
            <button key={column} type="button" role="menuitemcheckbox" aria-checked={columns[column]} className="kit-menuitem" onClick={() => onToggle(column)}>
              <span className="lib-check">{columns[column] && <Check size={13} />}</span>
              <span className="kit-menuitem-label">{COLUMN_LABELS[column]}</span>
            </button>
          ))}
        </Popover>
      )}
    </span>
  );
}

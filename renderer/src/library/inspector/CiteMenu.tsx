import { Quote } from 'lucide-react';
import { AnimatedDots, MenuItem, Popover, Tooltip } from '../../kit';
import { useManuscriptChoices, type ManuscriptChoice } from '../actions';
import { besideButton, usePopoverToggle } from '../section/useMenuToggle';

/** " Cite ": choose a manuscript whose bibliography gets this reference. */
export function CiteMenu({ onCite }: { onCite: (manuscript: ManuscriptChoice) => void }) {
  const { value: point, close, buttonProps } = usePopoverToggle((button) => besideButton(button, (box) => box.left));
  const { list, loading } = useManuscriptChoices(point !== null);
  const estimate = (loading ? 3 : list.length) * 32 + 48;
  return (
    <>
      <Tooltip label="Add this reference to a manuscript’s bibliography (references.bib)">
        <button
          type="button"
          className="kit-button kit-button-secondary kit-button-sm"
          {...buttonProps}
        >
          <Quote size={12} /> Cite{' '}
        </button>
      </Tooltip>
      {point && (
        <Popover onClose={close} closeOnEscape point={point} placement={point.above ? 'above' : 'below'} width={260} estHeight={estimate} role="menu" aria-label="Add to manuscript bibliography" padding="xs">
          <div className="lib-menu-heading">Add to manuscript bibliography</div>
          <div className="lib-menu-scroll">
            {loading ? (
              <div className="lib-menu-empty">
                Loading manuscripts
                <AnimatedDots />
              </div>
            ) : list.length === 0 ? (
              <div className="lib-menu-empty">No manuscripts yet — create one in Plan.</div>
            ) : (
              list.map((m) => (
                <MenuItem
                  key={m.manuscript_id}
                  label={m.title}
                  trailing={
                    m.root ? undefined : (
                      <span className="lib-pill" title="No project folder yet — the reference is linked; the .bib needs a folder">
                        no folder
                      </span>
                    )
                  }
                  onPress={() => {
                    close();
                    onCite(m);
                  }}
                />
              ))
            )}
          </div>
        </Popover>
      )}
    </>
  );
}

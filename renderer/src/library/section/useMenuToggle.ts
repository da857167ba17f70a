import { useRef, useState } from 'react';

/**
 * Open state for a button that toggles a popover. The popover closes on any press outside it,
 * the button included; the press that closed it must not open it again on its click.
 */
export function useMenuToggle() {
  const [open, setOpen] = useState(false);
  const closingPress = useRef(false);
  return {
    open,
    setOpen,
    close: () => setOpen(false),
    buttonProps: {
      'aria-expanded': open,
      onMouseDown: () => {
        closingPress.current = open;
      },
      onClick: () => {
        if (closingPress.current) closingPress.current = false;
        else setOpen((v) => !v);
      },
    },
  };
}

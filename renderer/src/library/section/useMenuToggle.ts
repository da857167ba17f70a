import { useRef, useState } from 'react';

/**
 * A button that toggles a popover, with what the popover needs when it opens (its place, say).
 * The popover closes on any press outside it, the button included; the press that closed it
 * must not open it again on its click.
 */
export function usePopoverToggle<T>(place: (button: HTMLElement) => T) {
  const [value, setValue] = useState<T | null>(null);
  const closingPress = useRef(false);
  return {
    value,
    setValue,
    close: () => setValue(null),
    buttonProps: {
      'aria-expanded': value !== null,
      onMouseDown: () => {
        closingPress.current = value !== null;
      },
      onClick: (event: { currentTarget: HTMLElement }) => {
        if (closingPress.current) closingPress.current = false;
        else setValue(value === null ? place(event.currentTarget) : null);
      },
    },
  };
}

/** A popover 4 px below its button, or above it when the button sits in the lower half. */
export function besideButton(button: HTMLElement, left: (box: DOMRect) => number) {
  const box = button.getBoundingClientRect();
  const above = box.top > window.innerHeight / 2;
  return { x: left(box), y: above ? box.top : box.bottom + 4, above };
}

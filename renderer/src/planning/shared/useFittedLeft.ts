import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * The left edge that keeps a fixed layer's popup 4 px inside the window's right edge, from the
 * popup's width as laid out (its padding and border come on top of the width it is given). The
 * popup is the layer's first child, placed absolutely in it, so the layer itself has no width.
 */
export function useFittedLeft(layer: RefObject<HTMLElement | null>, left: number): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const popup = layer.current?.firstElementChild;
    const measured = popup instanceof HTMLElement ? popup.offsetWidth : 0;
    if (measured !== width) setWidth(measured);
  });
  return Math.round(Math.max(4, Math.min(left, window.innerWidth - width - 4)));
}

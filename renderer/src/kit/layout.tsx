import type { ComponentPropsWithoutRef, ElementType, ReactNode } from 'react';

export type Gap = 'none' | 'xs' | 'sm' | 'md' | 'lg' | 'xl';
export type Align = 'start' | 'center' | 'end' | 'baseline' | 'stretch';
export type Justify = 'start' | 'center' | 'end' | 'between';

type FlexProps<E extends ElementType> = {
  as?: E;
  gap?: Gap;
  align?: Align;
  justify?: Justify;
  className?: string;
  children?: ReactNode;
} & Omit<ComponentPropsWithoutRef<E>, 'as' | 'className' | 'children'>;

function flexClasses(direction: 'stack' | 'hrow', gap: Gap, align: Align | undefined, justify: Justify | undefined, className: string) {
  return [`kit-${direction}`, `kit-gap-${gap}`, align && `kit-align-${align}`, justify && `kit-justify-${justify}`, className].filter(Boolean).join(' ');
}

/** A vertical flex column. */
export function Stack<E extends ElementType = 'div'>({ as, gap = 'sm', align, justify, className = '', ...rest }: FlexProps<E>) {
  const Element: ElementType = as ?? 'div';
  return <Element className={flexClasses('stack', gap, align, justify, className)} {...rest} />;
}

/** A horizontal flex row, centred on the cross axis unless told otherwise. */
export function Row<E extends ElementType = 'div'>({ as, gap = 'sm', align = 'center', justify, className = '', ...rest }: FlexProps<E>) {
  const Element: ElementType = as ?? 'div';
  return <Element className={flexClasses('hrow', gap, align, justify, className)} {...rest} />;
}

/** A row of bar height on the secondary surface. */
export function BarRow({ border = true, className = '', children }: { border?: boolean; className?: string; children?: ReactNode }) {
  return <div className={`kit-bar-row${border ? ' kit-bar-row-border' : ''} ${className}`.trimEnd()}>{children}</div>;
}

/** A panel's title with its actions at the far end. */
export function PanelHeader({ title, actions, className = '' }: { title: ReactNode; actions?: ReactNode; className?: string }) {
  return (
    <div className={`kit-panelheader ${className}`.trimEnd()}>
      <span className="kit-panelheader-title kit-ts-strong">{title}</span>
      {actions !== undefined && <span className="kit-panelheader-actions">{actions}</span>}
    </div>
  );
}

/** A bar (or sub-bar) height header with a bottom border. */
export function HeaderBar({ size = 'bar', className = '', children }: { size?: 'bar' | 'sub'; className?: string; children?: ReactNode }) {
  return <div className={`kit-header-bar kit-header-bar-${size} ${className}`.trimEnd()}>{children}</div>;
}

type ScrollAreaProps = {
  stable?: boolean;
  padding?: 'none' | 'sm' | 'md' | 'lg';
  className?: string;
  children?: ReactNode;
} & Omit<ComponentPropsWithoutRef<'div'>, 'className' | 'children'>;

/** Fills its parent and scrolls; keeps the scrollbar gutter unless `stable` is false. */
export function ScrollArea({ stable = true, padding = 'none', className = '', ...rest }: ScrollAreaProps) {
  return <div className={`kit-scroll-area kit-scroll-pad-${padding}${stable ? ' scroll-stable' : ''} ${className}`.trimEnd()} {...rest} />;
}

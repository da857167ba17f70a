import type { ComponentPropsWithoutRef, CSSProperties, ElementType, ReactNode } from 'react';

/** Text-style roles: each names one size, weight and colour (classes in text.css). */
export const TextStyles = {
  panelTitle: 'kit-ts-strong',
  itemTitle: 'kit-ts-strong',
  title: 'kit-ts-strong',
  listPrimary: 'kit-ts-strong',
  panelHeaderTitle: 'kit-ts-strong',
  chatHeaderTitle: 'kit-ts-strong',
  chatAnswerTitle: 'kit-ts-strong',
  body: 'kit-ts-secondary',
  bodySecondary: 'kit-ts-secondary',
  caption: 'kit-ts-secondary',
  chatHeaderTitleEditable: 'kit-ts-secondary',
  emptyBody: 'kit-ts-secondary',
  meta: 'kit-ts-meta',
  hint: 'kit-ts-meta',
  listSecondary: 'kit-ts-meta',
  listMeta: 'kit-ts-meta',
  tableHeader: 'kit-ts-meta',
  sidePanelEmpty: 'kit-ts-meta',
  menuHint: 'kit-ts-meta',
  label: 'kit-ts-label',
  fieldLabel: 'kit-ts-label',
  sidePanelAction: 'kit-ts-side-action',
  inlineAction: 'kit-ts-inline',
  controlLabel: 'kit-ts-inline',
  chipLabel: 'kit-ts-inline',
  bodySize: 'kit-ts-body-size',
  sidePanelRow: 'kit-ts-body-size',
  captionSize: 'kit-ts-callout-size',
  footnoteSize: 'kit-ts-callout-size',
  menuItem: 'kit-ts-primary',
  fieldInput: 'kit-ts-primary',
  countMeta: 'kit-ts-count',
  tinyChrome: 'kit-ts-tiny',
  tinyBadge: 'kit-ts-tiny-badge',
  monoMeta: 'kit-ts-mono-meta',
  emptyHeadline: 'kit-ts-headline',
  readingBody: 'kit-ts-reading',
  inspectorBody: 'kit-ts-inspector',
  chatComposerInput: 'kit-ts-composer',
  chatCodeBlock: 'kit-ts-code-block',
  inlineCode: 'kit-ts-code',
} as const;

export type TextRole = keyof typeof TextStyles;
export type TextTone = 'error' | 'success' | 'accent';

type TextProps<E extends ElementType> = {
  as?: E;
  tone?: TextTone;
  className?: string;
  children?: ReactNode;
} & Omit<ComponentPropsWithoutRef<E>, 'as' | 'className' | 'children'>;

function textVariant<D extends ElementType>(style: string, fallback: D, name: string) {
  function Variant<E extends ElementType = D>({ as, tone, className = '', ...rest }: TextProps<E>) {
    const Element: ElementType = as ?? fallback;
    return <Element className={`kit-text ${style}${tone ? ` tone-${tone}` : ''} ${className}`.trimEnd()} {...rest} />;
  }
  Variant.displayName = name;
  return Variant;
}

export const StrongText = textVariant('kit-ts-strong', 'span', 'StrongText');
export const SmallStrongText = textVariant('kit-ts-label', 'span', 'SmallStrongText');
export const SecondaryText = textVariant('kit-ts-secondary', 'span', 'SecondaryText');
export const SmallText = textVariant('kit-ts-small', 'span', 'SmallText');
export const MetaText = textVariant('kit-ts-meta', 'span', 'MetaText');
export const FieldLabel = textVariant('kit-ts-label', 'label', 'FieldLabel');
export const ReadingParagraph = textVariant('kit-ts-reading', 'p', 'ReadingParagraph');
export const CaptionText = textVariant('kit-ts-caption', 'span', 'CaptionText');

type SectionLabelProps<E extends ElementType> = TextProps<E> & { level?: 'tertiary' | 'secondary' | 'primary'; color?: string; style?: CSSProperties };

/** A callout-size medium label in a text colour of its own (tertiary unless told otherwise). */
export function SectionLabel<E extends ElementType = 'span'>({ as, level = 'tertiary', color, tone, className = '', style, ...rest }: SectionLabelProps<E>) {
  const Element: ElementType = as ?? 'span';
  return (
    <Element
      className={`kit-text kit-ts-section kit-ts-level-${level}${tone ? ` tone-${tone}` : ''} ${className}`.trimEnd()}
      style={color ? { ...style, color } : style}
      {...rest}
    />
  );
}

/** Tertiary text with a highlight sweeping across it; plain secondary text under reduced motion. */
export function ShimmerText({ children, className = '' }: { children: ReactNode; className?: string }) {
  return <span className={`kit-shimmer ${className}`.trimEnd()}>{children}</span>;
}

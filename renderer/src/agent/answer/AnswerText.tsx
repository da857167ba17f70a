// Renders one text run of an answer as React elements: blocks, inline forms, citation chips
// and links that are either safe, in-app, or shown as plain text.
import { Fragment, memo, useMemo, useRef, type ReactNode } from 'react';
import { CitationChip, UnverifiedCitation } from './CitationChip';
import type { CitationResolver } from './citations';
import { expandGroupedMarkers } from './citations';
import { isSafeLink } from './links';
import { closeLiveMarkup, extendBlocks, firstBlockIsTitle, parseInline, type Block, type Inline, type ParsedBlocks } from './markdown';

export interface LinkTarget {
  relPath: string;
  open: () => void;
}
export type LinkResolver = (target: string) => LinkTarget | null;

export interface AnswerTextProps {
  text: string;
  resolver?: CitationResolver;
  linkResolver?: LinkResolver;
  live?: boolean;
  variant?: 'chat';
}

interface RenderContext {
  resolver?: CitationResolver;
  linkResolver?: LinkResolver;
  /** Display numbers of this block's resolved citations, in order. */
  numbers: number[];
}

// Inline parses kept per block object: while an answer streams, earlier blocks are the very
// same objects frame after frame (see extendBlocks), so only the changed ones are parsed again.
const inlineCache = new WeakMap<Block, Inline[][]>();
const expandedInlineCache = new WeakMap<Block, Inline[][]>();
const blockTexts = (block: Block): string[] =>
  block.kind === 'paragraph' ? [block.lines.join('\n')] : block.kind === 'list' ? block.items : [];

function inlinesOf(block: Block, expand: boolean, liveEnd: boolean): Inline[][] {
  const parse = (t: string) => parseInline(expand ? expandGroupedMarkers(t) : t);
  if (liveEnd) {
    // The open end of a live answer: its unfinished bold run or code span shows closed.
    const texts = blockTexts(block);
    return texts.map((t, i) => parse(i === texts.length - 1 ? closeLiveMarkup(t) : t));
  }
  const cache = expand ? expandedInlineCache : inlineCache;
  let parsed = cache.get(block);
  if (!parsed) {
    parsed = blockTexts(block).map(parse);
    cache.set(block, parsed);
  }
  return parsed;
}

function citationNames(nodes: Inline[], out: string[]): string[] {
  for (const n of nodes) {
    if (n.kind === 'citation') out.push(n.name);
    else if (n.kind === 'bold' || n.kind === 'italic') citationNames(n.children, out);
  }
  return out;
}

function withBreaks(text: string, key: string): ReactNode {
  if (!text.includes('\n')) return text;
  const parts = text.split('\n');
  return parts.map((part, i) => (
    <Fragment key={`${key}.${i}`}>
      {i > 0 && <br />}
      {part}
    </Fragment>
  ));
}

function renderInline(nodes: Inline[], ctx: RenderContext, key: string): ReactNode[] {
  return nodes.map((node, i) => {
    const k = `${key}.${i}`;
    switch (node.kind) {
      case 'text':
        return <Fragment key={k}>{withBreaks(node.text, k)}</Fragment>;
      case 'code':
        return (
          <code key={k} className="agent-code-inline">
            {node.text}
          </code>
        );
      case 'bold':
        return <strong key={k}>{renderInline(node.children, ctx, k)}</strong>;
      case 'italic':
        return <em key={k}>{renderInline(node.children, ctx, k)}</em>;
      case 'citation': {
        if (!ctx.resolver) return <Fragment key={k}>{node.raw}</Fragment>;
        const info = ctx.resolver(node.name);
        if (!info) return <UnverifiedCitation key={k} />;
        return <CitationChip key={k} number={ctx.numbers.shift() ?? 0} info={info} />;
      }
      case 'link': {
        const inApp = ctx.linkResolver?.(node.target);
        if (inApp) {
          return (
            <button key={k} type="button" className="agent-link agent-link-file" title={`Open ${inApp.relPath}`} onClick={inApp.open}>
              {node.text}
            </button>
          );
        }
        if (isSafeLink(node.target)) {
          return (
            <a key={k} className="agent-link" href={node.target} target="_blank" rel="noreferrer noopener">
              {node.text}
            </a>
          );
        }
        return (
          <span key={k} className="agent-link-inert" title={node.target}>
            {node.text}
          </span>
        );
      }
    }
  });
}

interface BlockProps {
  block: Block;
  /** The inline forms of the block's texts (one per paragraph, one per list item). */
  inlines: Inline[][];
  numbering: string;
  title: boolean;
  resolver?: CitationResolver;
  linkResolver?: LinkResolver;
}

const BlockView = memo(
  function BlockView({ block, inlines, numbering, title, resolver, linkResolver }: BlockProps) {
    const ctx: RenderContext = { resolver, linkResolver, numbers: numbering === '' ? [] : numbering.split(',').map(Number) };
    switch (block.kind) {
      case 'paragraph':
        return <p className={title ? 'agent-answer-title' : undefined}>{renderInline(inlines[0] ?? [], ctx, 'p')}</p>;
      case 'code':
        return (
          <pre className="agent-code-block" data-lang={block.lang || undefined}>
            <code>{block.lines.join('\n')}</code>
          </pre>
        );
      case 'rule':
        return <hr />;
      case 'list': {
        const items = (inlines ?? []).map((nodes, i) => <li key={i}>{renderInline(nodes, ctx, `${i}`)}</li>);
        return block.ordered ? <ol start={block.start === 1 ? undefined : block.start}>{items}</ol> : <ul>{items}</ul>;
      }
    }
  },
  (a, b) =>
    a.block === b.block && a.inlines === b.inlines && a.numbering === b.numbering && a.title === b.title && a.resolver === b.resolver && a.linkResolver === b.linkResolver,
);

const namesCache = new WeakMap<Inline[][], string[]>();
function namesOf(inlines: Inline[][]): string[] {
  let names = namesCache.get(inlines);
  if (!names) {
    names = inlines.flatMap((nodes) => citationNames(nodes, []));
    namesCache.set(inlines, names);
  }
  return names;
}

/**
 * One text run of an answer. While it streams, only the blocks the new text touched are parsed
 * and rendered again.
 */
export const AnswerText = memo(function AnswerText({ text, resolver, linkResolver, live = false, variant = 'chat' }: AnswerTextProps) {
  const parsed = useRef<ParsedBlocks | null>(null);
  const content = useMemo(() => {
    parsed.current = extendBlocks(parsed.current, text);
    const blocks = parsed.current.blocks;
    const title = variant === 'chat' && firstBlockIsTitle(blocks);
    const expand = resolver !== undefined;
    // Citation numbers belong to the whole run: first appearance gets the next number.
    const numbers = new Map<string, number>();
    return blocks.map((block, i) => {
      const inlines = inlinesOf(block, expand, live && i === blocks.length - 1);
      let numbering = '';
      if (resolver) {
        numbering = namesOf(inlines)
          .filter((name) => resolver(name) !== undefined)
          .map((name) => {
            let n = numbers.get(name);
            if (n === undefined) {
              n = numbers.size + 1;
              numbers.set(name, n);
            }
            return n;
          })
          .join(',');
      }
      return <BlockView key={i} block={block} inlines={inlines} numbering={numbering} title={title && i === 0} resolver={resolver} linkResolver={linkResolver} />;
    });
  }, [text, resolver, linkResolver, live, variant]);
  return <div className="agent-answer-text">{content}</div>;
});

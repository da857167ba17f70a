// Renders one text run of an answer as React elements: blocks, inline forms, citation chips
// and links that are either safe, in-app, or shown as plain text.
import { Fragment, memo, useMemo, useRef, type ReactNode } from 'react';
import { CitationChip, UnverifiedCitation } from './CitationChip';
import type { CitationResolver } from './citations';
import { expandGroupedMarkers } from './citations';
import { isSafeLink } from './links';
import { closeLiveMarkup, extendBlocks, firstBlockIsTitle, parseInline, parseInlineLive, type Block, type Inline, type LiveInline, type ParsedBlocks } from './markdown';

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

function inlinesOf(block: Block, expand: boolean): Inline[][] {
  const cache = expand ? expandedInlineCache : inlineCache;
  let parsed = cache.get(block);
  if (!parsed) {
    parsed = blockTexts(block).map((t) => parseInline(expand ? expandGroupedMarkers(t) : t));
    cache.set(block, parsed);
  }
  return parsed;
}

/**
 * The open end of a live answer, its last block: its unfinished bold run or code span shows
 * closed, and its last text is read again only from where the new text can change its reading.
 */
function liveInlinesOf(block: Block, expand: boolean, reading: { current: LiveInline | null }): Inline[][] {
  const texts = blockTexts(block);
  return texts.map((t, i) => {
    if (i < texts.length - 1) return parseInline(expand ? expandGroupedMarkers(t) : t);
    if (expand) return parseInline(expandGroupedMarkers(closeLiveMarkup(t)));
    const { live, nodes } = parseInlineLive(reading.current, t, closeLiveMarkup(t));
    reading.current = live;
    return nodes;
  });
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

/** Characters of a paragraph laid out together; a longer one is shown as pieces of about this size. */
export const PIECE_CHARS = 4096;

const inlineLength = (node: Inline): number =>
  node.kind === 'text' || node.kind === 'code' || node.kind === 'link'
    ? node.text.length
    : node.kind === 'citation'
      ? node.raw.length
      : node.children.reduce((n, c) => n + inlineLength(c), 0);

/** The end of the last white space in the final quarter of `text`'s first `room` characters, or -1. */
function spaceCut(text: string, room: number): number {
  for (let i = room; i > room * 0.75; i--) if (/\s/.test(text[i - 1])) return i;
  return -1;
}

/** `room`, moved back off the second half of a surrogate pair. */
function hardCut(text: string, room: number): number {
  const code = text.charCodeAt(room - 1);
  return code >= 0xd800 && code <= 0xdbff ? room - 1 : room;
}

/**
 * A long paragraph's inline forms in pieces of about PIECE_CHARS characters, each laid out as a
 * block of its own: while an answer streams into one long paragraph (hostile text holds no line
 * break at all) the browser then lays out only the piece that grew, not the whole paragraph.
 * Text is cut at white space where it can be.
 */
export function paragraphPieces(nodes: Inline[], limit = PIECE_CHARS): Inline[][] {
  const pieces: Inline[][] = [[]];
  let size = 0;
  const next = () => {
    pieces.push([]);
    size = 0;
  };
  for (const node of nodes) {
    if (node.kind !== 'text') {
      const length = inlineLength(node);
      if (size > 0 && size + length > limit) next();
      pieces[pieces.length - 1].push(node);
      size += length;
      continue;
    }
    let text = node.text;
    while (size + text.length > limit) {
      const room = limit - size;
      // A word that does not fit goes to the next piece; only a piece of one long word is cut inside it.
      const space = spaceCut(text, room);
      const cut = space > 0 ? space : size === 0 ? hardCut(text, room) : 0;
      if (cut > 0) {
        pieces[pieces.length - 1].push({ kind: 'text', text: text.slice(0, cut) });
        text = text.slice(cut);
      }
      next();
    }
    if (text !== '') {
      pieces[pieces.length - 1].push({ kind: 'text', text });
      size += text.length;
    }
  }
  return pieces.filter((p) => p.length > 0);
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
      case 'paragraph': {
        const nodes = inlines[0] ?? [];
        const pieces = block.lines.reduce((n, l) => n + l.length + 1, 0) > PIECE_CHARS ? paragraphPieces(nodes) : [nodes];
        return (
          <p className={title ? 'agent-answer-title' : undefined}>
            {pieces.length <= 1
              ? renderInline(nodes, ctx, 'p')
              : pieces.map((piece, i) => (
                  <span key={i} className="agent-text-piece">
                    {renderInline(piece, ctx, `p${i}`)}
                  </span>
                ))}
          </p>
        );
      }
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
  const reading = useRef<LiveInline | null>(null);
  const content = useMemo(() => {
    parsed.current = extendBlocks(parsed.current, text);
    const blocks = parsed.current.blocks;
    const title = variant === 'chat' && firstBlockIsTitle(blocks);
    const expand = resolver !== undefined;
    // Citation numbers belong to the whole run: first appearance gets the next number.
    const numbers = new Map<string, number>();
    return blocks.map((block, i) => {
      const inlines = live && i === blocks.length - 1 ? liveInlinesOf(block, expand, reading) : inlinesOf(block, expand);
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

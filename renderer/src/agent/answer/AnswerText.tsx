// Renders one text run of an answer as React elements: blocks, inline forms, citation chips
// and links that are either safe, in-app, or shown as plain text.
import { Fragment, memo, useMemo, useRef, type ReactNode } from 'react';
import { citationChip, unverifiedCitation } from './CitationChip';
import type { CitationResolver } from './citations';
import { expandGroupedMarkers, expandGroupedMarkersFrom, type LiveExpansion } from './citations';
import { isSafeLink } from './links';
import { BRACKET_REACH, closeLiveMarkupFrom, extendBlocks, firstBlockIsTitle, isSpace, parseInline, parseInlineLive, type Block, type Inline, type LiveInline, type LiveMarks, type ParsedBlocks } from './markdown';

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

/** What a live answer keeps of its last block's reading from one update to the next. */
export interface LiveReading {
  expand: boolean;
  marks: LiveMarks | null;
  expansion: LiveExpansion | null;
  inline: LiveInline | null;
  /** The block's earlier texts (list items before the last) and their inline forms. */
  texts: string[];
  parsed: Inline[][];
}

export const newLiveReading = (expand: boolean): LiveReading => ({ expand, marks: null, expansion: null, inline: null, texts: [], parsed: [] });

/**
 * The inline forms of the last text of a live answer, its unfinished bold run or code span
 * shown closed. Each update reads only what the new text can change: the marks and grouped
 * markers from where the earlier text left them undecided, and the inline forms from the first
 * point whose reading the new text can change.
 */
export function readLiveText(state: LiveReading, raw: string): Inline[] {
  const { marks, shown: closed } = closeLiveMarkupFrom(state.marks, raw);
  state.marks = marks;
  if (!state.expand) {
    const { live, nodes } = parseInlineLive(state.inline, raw, closed);
    state.inline = live;
    return nodes;
  }
  const before = state.expansion;
  const { live: expansion, sameBefore } = expandGroupedMarkersFrom(before, raw);
  state.expansion = expansion;
  // Closing marks ("`", "**") come after every marker, so they close the expanded text alike.
  const text = expansion.text;
  const shown = text + closed.slice(raw.length);
  // A grouped marker whose "]" has just come rewrites the earlier undecided tail, made only of
  // "[^e", digits, commas and white space. Only a bracket form opened within its reach before
  // it, or an italic run on its line when the tail broke a line, can read differently.
  let same = Math.max(0, sameBefore - BRACKET_REACH);
  if (before && before.raw.indexOf('\n', before.cut) !== -1) same = Math.min(same, text.lastIndexOf('\n', sameBefore - 1) + 1);
  const { live, nodes } = parseInlineLive(state.inline, text, shown, same);
  state.inline = live;
  return nodes;
}

/**
 * The open end of a live answer, its last block: the list items before its last are read once,
 * and its last text as readLiveText reads it.
 */
function liveInlinesOf(block: Block, expand: boolean, reading: { current: LiveReading | null }): Inline[][] {
  if (!reading.current || reading.current.expand !== expand) reading.current = newLiveReading(expand);
  const state = reading.current;
  const texts = blockTexts(block);
  const parsed = texts.map((t, i) => {
    if (i === texts.length - 1) return readLiveText(state, t);
    // The earlier last text was read as live (open markup closed): it is read again when it stops being last.
    return i < state.texts.length - 1 && state.texts[i] === t ? state.parsed[i] : parseInline(expand ? expandGroupedMarkers(t) : t);
  });
  state.texts = texts;
  state.parsed = parsed;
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
      // Plain text as a string child: no fragment of its own for React to make and keep, for
      // each of the thousands of text runs a long answer holds.
      case 'text':
        return node.text.includes('\n') ? <Fragment key={k}>{withBreaks(node.text, k)}</Fragment> : node.text;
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
        if (!ctx.resolver) return node.raw;
        const info = ctx.resolver(node.name);
        if (!info) return unverifiedCitation(k);
        return citationChip(k, node.name, ctx.numbers.shift() ?? 0, info);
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
  for (let i = room; i > room * 0.75; i--) if (isSpace(text.charCodeAt(i - 1))) return i;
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

interface ReadBlock {
  block: Block;
  inlines: Inline[][];
  numbering: string;
  /** Names numbered in the run up to and including this block. */
  numbered: number;
  element: ReactNode;
}

/**
 * Reads one text run of an answer for display, keeping what the next text of the same run (a
 * longer one, or the final one) can reuse: the blocks well before where it changes are the
 * same objects (see extendBlocks), their inline forms, citation numbers and elements are taken
 * as they were, and only the last block of a live run is read again, from where its new text
 * can change its reading.
 */
export class AnswerReader {
  private parsed: ParsedBlocks | null = null;
  private readonly reading: { current: LiveReading | null } = { current: null };
  private read: ReadBlock[] = [];
  /** Resolved names in order of first appearance: name n has display number n + 1. */
  private names: string[] = [];
  private shown: { resolver?: CitationResolver; linkResolver?: LinkResolver; title: boolean } | null = null;

  render(text: string, { resolver, linkResolver, live = false, variant = 'chat' }: Omit<AnswerTextProps, 'text'>): ReactNode[] {
    this.parsed = extendBlocks(this.parsed, text);
    const blocks = this.parsed.blocks;
    const title = variant === 'chat' && firstBlockIsTitle(blocks);
    const expand = resolver !== undefined;
    const same = this.shown !== null && this.shown.resolver === resolver && this.shown.linkResolver === linkResolver && this.shown.title === title;
    this.shown = { resolver, linkResolver, title };
    const before = same ? this.read : [];
    const read: ReadBlock[] = [];
    // Citation numbers belong to the whole run: first appearance gets the next number.
    let numbers: Map<string, number> | null = null;
    for (let i = 0; i < blocks.length; i++) {
      const block = blocks[i];
      const inlines = live && i === blocks.length - 1 ? liveInlinesOf(block, expand, this.reading) : inlinesOf(block, expand);
      const kept = before[i];
      if (numbers === null && kept && kept.block === block && kept.inlines === inlines) {
        read.push(kept);
        continue;
      }
      if (numbers === null) {
        const numbered = i > 0 ? read[i - 1].numbered : 0;
        this.names.length = numbered;
        numbers = new Map(this.names.map((name, n) => [name, n + 1]));
      }
      let numbering = '';
      if (resolver) {
        numbering = namesOf(inlines)
          .filter((name) => resolver(name) !== undefined)
          .map((name) => {
            let n = numbers?.get(name);
            if (n === undefined) {
              this.names.push(name);
              n = this.names.length;
              numbers?.set(name, n);
            }
            return n;
          })
          .join(',');
      }
      const element =
        kept && kept.block === block && kept.inlines === inlines && kept.numbering === numbering ? (
          kept.element
        ) : (
          <BlockView key={i} block={block} inlines={inlines} numbering={numbering} title={title && i === 0} resolver={resolver} linkResolver={linkResolver} />
        );
      read.push({ block, inlines, numbering, numbered: this.names.length, element });
    }
    this.read = read;
    return read.map((r) => r.element);
  }
}

/**
 * One text run of an answer. While it streams, only the blocks the new text touched are parsed
 * and rendered again.
 */
export const AnswerText = memo(function AnswerText({ text, resolver, linkResolver, live = false, variant = 'chat' }: AnswerTextProps) {
  const reader = useRef<AnswerReader | null>(null);
  reader.current ??= new AnswerReader();
  const current = reader.current;
  const content = useMemo(() => current.render(text, { resolver, linkResolver, live, variant }), [current, text, resolver, linkResolver, live, variant]);
  return <div className="agent-answer-text">{content}</div>;
});

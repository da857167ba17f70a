// Renders one text run of an answer as React elements: blocks, inline forms, citation chips
// and links that are either safe, in-app, or shown as plain text.
import { Fragment, memo, useMemo, type ReactNode } from 'react';
import { CitationChip, UnverifiedCitation } from './CitationChip';
import type { CitationResolver } from './citations';
import { expandGroupedMarkers } from './citations';
import { isSafeLink } from './links';
import { closeLiveMarkup, firstBlockIsTitle, parseBlocks, parseInline, type Block, type Inline } from './markdown';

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

// Inline parses by text: while an answer streams, only its last block changes.
const inlineCache = new Map<string, Inline[]>();
function inlineOf(text: string): Inline[] {
  let parsed = inlineCache.get(text);
  if (!parsed) {
    if (inlineCache.size > 4000) inlineCache.clear();
    parsed = parseInline(text);
    inlineCache.set(text, parsed);
  }
  return parsed;
}

const blockTexts = (block: Block): string[] =>
  block.kind === 'paragraph' ? [block.lines.join('\n')] : block.kind === 'list' ? block.items : [];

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
  /** The block's content, for comparing renders. */
  signature: string;
  numbering: string;
  title: boolean;
  resolver?: CitationResolver;
  linkResolver?: LinkResolver;
}

const BlockView = memo(
  function BlockView({ block, numbering, title, resolver, linkResolver }: BlockProps) {
    const ctx: RenderContext = { resolver, linkResolver, numbers: numbering === '' ? [] : numbering.split(',').map(Number) };
    switch (block.kind) {
      case 'paragraph':
        return <p className={title ? 'agent-answer-title' : undefined}>{renderInline(inlineOf(block.lines.join('\n')), ctx, 'p')}</p>;
      case 'code':
        return (
          <pre className="agent-code-block" data-lang={block.lang || undefined}>
            <code>{block.lines.join('\n')}</code>
          </pre>
        );
      case 'rule':
        return <hr />;
      case 'list': {
        const items = block.items.map((item, i) => <li key={i}>{renderInline(inlineOf(item), ctx, `${i}`)}</li>);
        return block.ordered ? <ol start={block.start === 1 ? undefined : block.start}>{items}</ol> : <ul>{items}</ul>;
      }
    }
  },
  (a, b) => a.signature === b.signature && a.numbering === b.numbering && a.title === b.title && a.resolver === b.resolver && a.linkResolver === b.linkResolver,
);

const signatureOf = (block: Block): string =>
  block.kind === 'rule' ? 'rule' : block.kind === 'code' ? `code:${block.lang}:${block.lines.join('\n')}` : block.kind === 'list' ? `list:${block.ordered}:${block.start}:${block.items.join('\n')}` : `p:${block.lines.join('\n')}`;

/** One text run of an answer. Blocks whose text is unchanged are not rendered again. */
export const AnswerText = memo(function AnswerText({ text, resolver, linkResolver, live = false, variant = 'chat' }: AnswerTextProps) {
  const content = useMemo(() => {
    let source = live ? closeLiveMarkup(text) : text;
    if (resolver) source = expandGroupedMarkers(source);
    const blocks = parseBlocks(source);
    const title = variant === 'chat' && firstBlockIsTitle(blocks);
    // Citation numbers belong to the whole run: first appearance gets the next number.
    const numbers = new Map<string, number>();
    return blocks.map((block, i) => {
      let numbering = '';
      if (resolver) {
        const names = blockTexts(block).flatMap((t) => citationNames(inlineOf(t), []));
        numbering = names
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
      return (
        <BlockView key={i} block={block} signature={signatureOf(block)} numbering={numbering} title={title && i === 0} resolver={resolver} linkResolver={linkResolver} />
      );
    });
  }, [text, resolver, linkResolver, live, variant]);
  return <div className="agent-answer-text">{content}</div>;
});

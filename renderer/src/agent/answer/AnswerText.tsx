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
  numbers: Map<string, number>;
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
        let n = ctx.numbers.get(node.name);
        if (n === undefined) {
          n = ctx.numbers.size + 1;
          ctx.numbers.set(node.name, n);
        }
        return <CitationChip key={k} number={n} info={info} />;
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

function renderBlock(block: Block, ctx: RenderContext, key: string, title: boolean): ReactNode {
  switch (block.kind) {
    case 'paragraph':
      return (
        <p key={key} className={title ? 'agent-answer-title' : undefined}>
          {renderInline(parseInline(block.lines.join('\n')), ctx, key)}
        </p>
      );
    case 'code':
      return (
        <pre key={key} className="agent-code-block" data-lang={block.lang || undefined}>
          <code>{block.lines.join('\n')}</code>
        </pre>
      );
    case 'rule':
      return <hr key={key} />;
    case 'list': {
      const items = block.items.map((item, i) => <li key={`${key}.${i}`}>{renderInline(parseInline(item), ctx, `${key}.${i}`)}</li>);
      return block.ordered ? (
        <ol key={key} start={block.start === 1 ? undefined : block.start}>
          {items}
        </ol>
      ) : (
        <ul key={key}>{items}</ul>
      );
    }
  }
}

/** One text run of an answer. */
export const AnswerText = memo(function AnswerText({ text, resolver, linkResolver, live = false, variant = 'chat' }: AnswerTextProps) {
  const content = useMemo(() => {
    let source = live ? closeLiveMarkup(text) : text;
    if (resolver) source = expandGroupedMarkers(source);
    const blocks = parseBlocks(source);
    const title = variant === 'chat' && firstBlockIsTitle(blocks);
    const ctx: RenderContext = { resolver, linkResolver, numbers: new Map() };
    return blocks.map((block, i) => renderBlock(block, ctx, `b${i}`, title && i === 0));
  }, [text, resolver, linkResolver, live, variant]);
  return <div className="agent-answer-text">{content}</div>;
});

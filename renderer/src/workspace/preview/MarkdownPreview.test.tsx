import { isValidElement, type ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownPreview, markdownComponents } from './MarkdownPreview';

const render = (text: string) => renderToStaticMarkup(<MarkdownPreview path="notes/README.md" text={text} onClose={() => {}} />);

describe('MarkdownPreview', () => {
  it('renders GitHub-flavoured Markdown and shows raw HTML only as text', () => {
    const html = render('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n<script>alert(1)</script>\n\n<img src=x onerror="alert(2)">\n\n~~old~~');
    expect(html).toContain('<table>');
    expect(html).toContain('type="checkbox"');
    expect(html).toContain('<del>old</del>');
    expect(html).not.toMatch(/<script|<img/);
    expect(html).toContain('&lt;script&gt;');
    expect(html).toContain('<span>README.md</span>');
  });

  it('drops script URLs from links', () => {
    const html = render('[run](javascript:alert(1)) [site](https://example.org/a)');
    expect(html).not.toContain('javascript:');
    expect(html).toContain('href="https://example.org/a"');
  });
});

describe('link clicks in the preview', () => {
  afterEach(() => vi.unstubAllGlobals());

  const click = (href: string | undefined) => {
    const open = vi.fn();
    vi.stubGlobal('window', { open });
    const Anchor = markdownComponents.a as (props: { href?: string; children?: string }) => ReactElement<{ onClick: (e: { preventDefault: () => void }) => void }>;
    const element = Anchor({ href, children: 'link' });
    expect(isValidElement(element)).toBe(true);
    const preventDefault = vi.fn();
    element.props.onClick({ preventDefault });
    return { open, prevented: preventDefault.mock.calls.length === 1 };
  };

  it.each([
    ['https://example.org/paper', true],
    ['HTTP://example.org', true],
    ['mailto:someone@example.org', true],
    ['file:///etc/passwd', false],
    ['#section-2', false],
    ['other.md', false],
    [undefined, false],
  ])('%s: never navigates the window; opened in the system browser: %s', (href, opened) => {
    const { open, prevented } = click(href);
    expect(prevented).toBe(true);
    if (opened) expect(open).toHaveBeenCalledWith(href, '_blank', 'noopener,noreferrer');
    else expect(open).not.toHaveBeenCalled();
  });
});

import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { X } from 'lucide-react';
import { fileName } from '../tabs';

// Links never navigate the application's window: http(s) and mailto go to the system browser.
export const markdownComponents: Components = {
  a: ({ href, children }) => (
    <a
      href={href}
      onClick={(event) => {
        event.preventDefault();
        if (href && /^(https?:|mailto:)/i.test(href)) window.open(href, '_blank', 'noopener,noreferrer');
      }}
    >
      {children}
    </a>
  ),
};

/** The active Markdown file rendered with GitHub-flavoured extensions; raw HTML is shown as text. */
export function MarkdownPreview({ path, text, onClose }: { path: string; text: string; onClose: () => void }) {
  return (
    <div className="ws-markdown">
      <div className="ws-pane-header">
        <span>{fileName(path)}</span>
        <button type="button" className="kit-icon-button" aria-label="Close preview" title="Close preview" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="ws-markdown-body">
        <Markdown remarkPlugins={[remarkGfm]} skipHtml={false} components={markdownComponents}>
          {text}
        </Markdown>
      </div>
    </div>
  );
}

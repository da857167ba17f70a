import { ResizableSidePanel } from '../../kit';
import type { PaneView } from '../compile/compileController';
import { CompiledPdfPreview } from './CompiledPdfPreview';
import { CompileLogView, type CompileLogViewProps } from './CompileLogView';
import { MarkdownPreview } from './MarkdownPreview';

interface PreviewPaneProps {
  view: PaneView;
  /** The active Markdown file while its preview is open. */
  markdown: { path: string; text: string; onClose: () => void } | null;
  /** The compile log while it is shown. */
  log: CompileLogViewProps | null;
  pdf: { dataUrl: string; onReverseSync: (page: number, x: number, y: number) => void } | null;
}

/**
 * The workspace's right pane: the Markdown preview, else the compile log, else
 * the compiled PDF. Beside the source it sits in a resizable column; in the
 * "pdf" view it fills the width.
 */
export function PreviewPane({ view, markdown, log, pdf }: PreviewPaneProps) {
  const body = (
    <div className={`ws-right-pane${view === 'pdf' ? ' ws-full' : ''}`}>
      {markdown ? (
        <MarkdownPreview path={markdown.path} text={markdown.text} onClose={markdown.onClose} />
      ) : log ? (
        <CompileLogView {...log} />
      ) : pdf ? (
        <CompiledPdfPreview dataUrl={pdf.dataUrl} onReverseSync={pdf.onReverseSync} />
      ) : null}
    </div>
  );
  if (view === 'pdf') return body;
  return (
    <ResizableSidePanel side="right" initial={560} min={380} max={1040}>
      {body}
    </ResizableSidePanel>
  );
}

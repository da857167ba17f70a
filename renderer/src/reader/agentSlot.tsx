// The seam through which the agent's panel enters the reader's right-hand panel. The reader knows
// nothing of the agent: whoever hosts both provides a component through `ReaderAgentPanelContext`.
import { createContext, type ComponentType } from 'react';

/** What the reader tells the agent about the view it is looking at. */
export interface ReaderViewContext {
  surface: 'pdf';
  pdf: {
    filePath: string;
    title: string;
    paperId: string | null;
    page: number;
    pageCount: number;
    translated: boolean;
    sourceTitle?: string;
  };
}

export interface ReaderAgentPanelProps {
  /** The agent page the panel belongs to. */
  page: 'references';
  hideHeader: true;
  /** Read at the moment the agent needs it, so it always holds the current page. */
  getViewContext: () => ReaderViewContext;
}

export const ReaderAgentPanelContext = createContext<ComponentType<ReaderAgentPanelProps> | null>(null);

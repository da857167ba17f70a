// The wrappers a prompt travels in: the saved history of a restored conversation, and the
// workspace context of the manuscript workspace.
import { workspaceFileLink } from '../answer/links';
import type { ChatMessage } from './types';

const HISTORY_MESSAGES = 24;
const HISTORY_CHARS = 12_000;
export const HISTORY_OPEN = '<conversation_history>';
export const HISTORY_CLOSE = '</conversation_history>';
export const WORKSPACE_OPEN = '<workspace_context>';
export const WORKSPACE_CLOSE = '</workspace_context>';

export function wrapInHistory(restored: ChatMessage[], prompt: string): string {
  const usable = restored.filter((m) => m.text.trim() !== '').slice(-HISTORY_MESSAGES);
  const lines: string[] = [];
  let total = 0;
  for (let i = usable.length - 1; i >= 0; i--) {
    const m = usable[i];
    const line = `${m.role === 'user' ? 'User: ' : 'Assistant: '}${m.text.replace(/\s+/g, ' ').trim()}`;
    if (lines.length > 0 && total + line.length > HISTORY_CHARS) break;
    total += line.length;
    lines.unshift(line);
  }
  return [
    HISTORY_OPEN,
    'Saved visible chat history from this conversation. Use it only as background for the latest turn.',
    ...lines,
    HISTORY_CLOSE,
    '',
    prompt,
  ].join('\n');
}

export function wrapInWorkspace(trimmedText: string): string {
  const example = 'sections/discussion.tex';
  return [
    WORKSPACE_OPEN,
    "You are answering from the user's current manuscript workspace. Your current working directory is the workspace root.",
    'If the user refers to the current cursor, selected text, active editor file, visible PDF, selected paper, or current Oskel screen, call get_current_app_context before assuming what they mean.',
    'For questions about "this paper", "the current workspace", "the draft", or "the manuscript", inspect the workspace before answering.',
    'Start with likely entry files such as main.tex, paper.tex, manuscript.tex, README, and included sections/*.tex files. Prefer those files over reference-library evidence for workspace questions.',
    'Use Oskel host MCP tools for workspace files: call workspace_info first for workspace metadata, list_workspace_files or search_workspace_files to discover structure/content, stat_workspace_file to check file existence/metadata, and read_workspace_file when you need exact surrounding text or a freshness sha256. Prefer apply_workspace_edit for normal edits: pass exact old_text/new_text replacements and expected_sha256 when available; if old_text is repeated, add more surrounding context or pass occurrence together with expected_sha256. Use write_workspace_file only for intentional full-file replacement after an untruncated read with the returned sha256 as expected_sha256. Use create_workspace_file only for new UTF-8 text files; it must not overwrite existing files. Use import_workspace_attachment for user-attached binary or non-text assets such as figures or PDFs; source_path must be the staged attachment path shown in the prompt and rel_path must be a new project-relative destination. Treat read_workspace_file sha256 and mtime_ms as freshness markers; call check_workspace_files before applying edits after long tool sequences or when checking several previously read files at once. After LaTeX or bibliography edits, call compile_workspace_latex on the likely entry .tex file to verify the manuscript still builds. After significant edits, or when the user asks for a checkpoint, call save_workspace_version with a short label; use list_workspace_versions and get_workspace_version_diff when the user asks about saved history or recent changes. Set root to the current working directory and rel_path to a project-relative path. Do not use provider-native filesystem writes.',
    `When you mention a workspace file in a Markdown link, use a Oskel in-app link with the project-relative path, for example [${example}](${workspaceFileLink(example)}). Do not use localhost, file://, or absolute host paths for workspace file links.`,
    WORKSPACE_CLOSE,
    '',
  ].join('\n') + `\n${trimmedText}`;
}

const GROUNDED_HEAD = "You are answering a researcher's question using ONLY the numbered evidence passages below,";

/**
 * The user's own words inside a prompt the front end wrapped: a restored transcript holds the
 * prompt as it was sent.
 */
export function unwrapPrompt(prompt: string): string {
  let text = prompt;
  for (const [open, close] of [
    [HISTORY_OPEN, HISTORY_CLOSE],
    [WORKSPACE_OPEN, WORKSPACE_CLOSE],
  ]) {
    if (text.startsWith(open)) {
      const end = text.indexOf(close);
      if (end !== -1) text = text.slice(end + close.length).replace(/^\n+/, '');
    }
  }
  if (text.startsWith(GROUNDED_HEAD)) {
    const q = text.indexOf('\nQuestion: ');
    const e = text.indexOf('\n\nEvidence:', q);
    if (q !== -1 && e !== -1) text = text.slice(q + '\nQuestion: '.length, e);
  }
  return text;
}

// From compile output back to the sources: a log problem's jump, whether its file can be
// reached in the workspace, and a double-click in the PDF.
import { useCallback } from 'react';
import { oskel } from '../../bridge';
import { treeHasFile } from '../collab/collabRules';
import type { AssembledManuscript } from '../editor/manuscript';
import type { CompileController } from './compileController';
import { normalizePath } from './compileController';
import { issueJumpTarget, type CompileIssue } from './compileLog';

/** `file` relative to `root` when it lies inside it (a leading root and "/" removed). */
export function relativeToRoot(file: string, root: string | null): string {
  const prefix = root ? `${root.replace(/\/+$/, '')}/` : null;
  return prefix && file.startsWith(prefix) ? file.slice(prefix.length) : file;
}

export interface SourceJumpDeps {
  root: string | null;
  mainTex: string | null;
  compileTarget: string | null;
  assembled: AssembledManuscript;
  /** The folder's files: a problem in one outside the manuscript (a .bib) opens it in a tab. */
  tree: ReadonlyArray<{ path: string; type: string; children?: ReadonlyArray<unknown> }> | undefined;
  controller: CompileController;
  onRevealSource: (relPath: string, line: number) => void;
}

export function useSourceJumps({ root, mainTex, compileTarget, assembled, tree, controller, onRevealSource }: SourceJumpDeps) {
  const jumpToIssue = useCallback(
    (issue: CompileIssue) => {
      const target = issueJumpTarget(issue, compileTarget);
      if (target) onRevealSource(normalizePath(relativeToRoot(target.file, root)), target.line);
    },
    [compileTarget, root, onRevealSource],
  );

  // With a main file, the files of the assembled manuscript and the folder's own files can be
  // shown; TeX's files elsewhere cannot.
  const canReach = useCallback(
    (file: string) => {
      if (!mainTex) return true;
      const rel = normalizePath(relativeToRoot(file, root));
      return assembled.segments.some((s) => s.path === rel) || treeHasFile(tree ?? [], rel);
    },
    [mainTex, root, assembled, tree],
  );

  const reverseSync = useCallback(
    async (page: number, x: number, y: number) => {
      const pdf = controller.getSnapshot().pdf;
      const lookup = oskel()?.project?.synctexReverse;
      if (!pdf || !lookup) return false;
      const where = await lookup(pdf.root, pdf.target, page, x, y).catch(() => null);
      if (!where || 'unmapped' in where) return false;
      onRevealSource(where.relFile, where.line);
      return true;
    },
    [controller, onRevealSource],
  );

  return { jumpToIssue, canReach, reverseSync };
}

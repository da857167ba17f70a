// Which .tex file is the manuscript's main file: a remembered choice, else an obvious one.
import { readStored, removeStored, writeStored, type ProjectTreeNode } from '../bridge';

export const MAIN_TEX_KEY = 'oskel.projectMainTex:';
const chosen = new Map<string, string>();

export function mainTexCandidates(tree: ProjectTreeNode[]): { name: string; path: string }[] {
  const out: { name: string; path: string }[] = [];
  const walk = (nodes: ProjectTreeNode[]) => {
    for (const node of nodes) {
      if (node.type === 'dir') walk(node.children ?? []);
      else if (node.editable && /\.tex$/i.test(node.path)) out.push({ name: node.name, path: node.path });
    }
  };
  walk(tree);
  return out;
}

export function storedMainTex(root: string): string | null {
  if (chosen.has(root)) return chosen.get(root)!;
  const value = readStored(MAIN_TEX_KEY + root);
  return value && value.trim() !== '' ? value : null;
}

export function storeMainTex(root: string, path: string): void {
  chosen.set(root, path);
  // A storage failure leaves the in-memory choice.
  writeStored(MAIN_TEX_KEY + root, path);
}

/** Forgets a remembered choice whose file is gone (it is kept when another file was chosen since). */
export function forgetMainTex(root: string, path: string): void {
  if (storedMainTex(root) !== path) return;
  chosen.delete(root);
  removeStored(MAIN_TEX_KEY + root);
}

/** The main file to select without asking, or null when the user must choose. */
export function pickMainTex(root: string, tree: ProjectTreeNode[]): string | null {
  const candidates = mainTexCandidates(tree);
  if (candidates.length === 0) return null;
  const stored = storedMainTex(root);
  if (stored && candidates.some((c) => c.path === stored)) return stored;
  return (
    candidates.find((c) => c.path.toLowerCase() === 'main.tex')?.path ??
    candidates.find((c) => c.name.toLowerCase() === 'main.tex')?.path ??
    (candidates.length === 1 ? candidates[0].path : null)
  );
}

/**
 * The selection after the tree changed: a selected file that left the tree is forgotten, then
 * the pick is made again; without a pick the chooser is needed when candidates exist.
 */
export function mainTexAfterTreeChange(root: string, tree: ProjectTreeNode[], current: string | null): { mainTex: string | null; chooser: boolean } {
  const candidates = mainTexCandidates(tree);
  if (current && !candidates.some((c) => c.path === current)) forgetMainTex(root, current);
  const pick = pickMainTex(root, tree);
  if (pick) storeMainTex(root, pick);
  return { mainTex: pick, chooser: !pick && candidates.length > 0 };
}

/** Forgets in-memory choices (tests). */
export const resetMainTexMemory = () => chosen.clear();

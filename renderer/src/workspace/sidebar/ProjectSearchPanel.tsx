import { useEffect, useRef, useState } from 'react';
import { errorText, type ProjectSearchResult } from '../../bridge';
import { fileName } from '../tabs';

export const SEARCH_DEBOUNCE_MS = 220;
type Match = ProjectSearchResult['files'][number]['matches'][number];

export function searchSummary(result: ProjectSearchResult): string {
  if (result.totalMatches === 0) return 'No results';
  const files = result.files.length;
  return `${result.totalMatches} result${result.totalMatches === 1 ? '' : 's'} in ${files} file${files === 1 ? '' : 's'}${result.truncated ? ' (showing first matches)' : ''}`;
}

/** The shown line without its leading blanks, and the match range shifted with it. */
export function matchParts(match: Match): [string, string, string] {
  const trimmed = match.preview.replace(/^\s+/, '');
  const shift = match.preview.length - trimmed.length;
  const from = Math.max(0, match.column - shift);
  const to = Math.max(from, match.endColumn - shift);
  return [trimmed.slice(0, from), trimmed.slice(from, to), trimmed.slice(to)];
}

export type SearchRun = (root: string, query: string, options: { caseSensitive: boolean; wholeWord: boolean; useRegex: boolean }) => Promise<ProjectSearchResult>;

interface Props {
  root: string | null;
  search?: SearchRun;
  /** Grows whenever the workspace hears its files changed on disk (a restore, a save, a write). */
  revision?: number;
  onOpenMatch: (path: string, match: Match) => void;
}

export function ProjectSearchPanel({ root, search, revision = 0, onOpenMatch }: Props) {
  const [query, setQuery] = useState('');
  const [options, setOptions] = useState({ caseSensitive: false, wholeWord: false, useRegex: false });
  const [result, setResult] = useState<ProjectSearchResult | null>(null);
  const [loading, setLoading] = useState(false);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const counter = useRef(0);
  // The search whose result is shown: a rerun of it after a change on disk keeps the files the user folded.
  const shown = useRef('');

  useEffect(() => {
    const id = ++counter.current;
    if (!root || !search || query.trim() === '') {
      shown.current = '';
      setResult(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    const key = JSON.stringify([root, query, options]);
    const timer = setTimeout(() => {
      search(root, query, options).then(
        (reply) => {
          if (id !== counter.current) return;
          setResult(reply);
          if (shown.current !== key) setCollapsed(new Set());
          shown.current = key;
          setLoading(false);
        },
        (error) => {
          if (id !== counter.current) return;
          shown.current = key;
          setResult({ files: [], totalMatches: 0, truncated: false, error: errorText(error) || 'Search failed' });
          setLoading(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [root, search, query, options, revision]);

  const status = loading
    ? 'Searching…'
    : !root
      ? 'No workspace available to search.'
      : query.trim() !== '' && !search
        ? 'Search bridge unavailable.'
        : result?.error ?? (result ? searchSummary(result) : '');

  // Rows of the last result while a rerun waits: a change on disk may have moved their lines,
  // so they show dimmed and open nothing until the new result replaces them.
  const stale = loading && result !== null;

  const toggle = (key: keyof typeof options, label: string, short: string) => (
    <button type="button" className={`ws-search-switch${options[key] ? ' ws-on' : ''}`} aria-pressed={options[key]} aria-label={label} title={label} onClick={() => setOptions((o) => ({ ...o, [key]: !o[key] }))}>
      {short}
    </button>
  );

  return (
    <div className="ws-search">
      <div className="ws-search-bar">
        <input autoFocus className="ws-search-input" placeholder="Search project" aria-label="Search project" value={query} onChange={(e) => setQuery(e.target.value)} />
        {toggle('caseSensitive', 'Match case', 'Aa')}
        {toggle('wholeWord', 'Match whole word', 'ab')}
        {toggle('useRegex', 'Use regular expression', '.*')}
      </div>
      {status && <div className="ws-search-status">{status}</div>}
      <div className={`ws-search-results${stale ? ' ws-search-stale' : ''}`} aria-busy={stale || undefined}>
        {result?.files.map((file) => {
          const slash = file.path.lastIndexOf('/');
          const open = !collapsed.has(file.path);
          return (
            <div key={file.path}>
              <button
                type="button"
                className="ws-search-file"
                onClick={() => setCollapsed((set) => (set.has(file.path) ? new Set([...set].filter((p) => p !== file.path)) : new Set(set).add(file.path)))}
              >
                <span>{fileName(file.path)}</span> <span className="ws-dim">{slash > 0 ? file.path.slice(0, slash) : ''}</span> <span className="ws-count">{file.matches.length}</span>
              </button>
              {open &&
                file.matches.map((match, i) => {
                  const [before, hit, after] = matchParts(match);
                  return (
                    <button
                      key={i}
                      type="button"
                      className="ws-search-match"
                      title={`Line ${match.line}`}
                      aria-disabled={stale || undefined}
                      onClick={() => !stale && onOpenMatch(file.path, match)}
                    >
                      <span className="ws-dim">{match.line}</span> {before}
                      <mark>{hit}</mark>
                      {after}
                    </button>
                  );
                })}
            </div>
          );
        })}
      </div>
    </div>
  );
}

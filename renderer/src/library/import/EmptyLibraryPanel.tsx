import { useState, type DragEvent } from 'react';
import { FileUp, Hash } from 'lucide-react';
import { Button } from '../../kit';
import { useFileChooser } from './fileChooser';
import { useDoiField } from './useAddByDoi';

interface EmptyLibraryPanelProps {
  onDrop: (event: DragEvent) => void;
  onFiles: (files: File[]) => void;
  onPaths: (paths: string[]) => void;
  onAdded: () => void;
}

/** The body of an empty library: choose or drop files, or add a paper by DOI. */
export function EmptyLibraryPanel({ onDrop, onFiles, onPaths, onAdded }: EmptyLibraryPanelProps) {
  const chooser = useFileChooser(onFiles, onPaths);
  const doiAction = useDoiField(onAdded);
  const [showDoi, setShowDoi] = useState(false);
  const status = doiAction.error
    ? `Failed: ${doiAction.error}`
    : doiAction.adding
      ? 'Adding…'
      : doiAction.result
        ? doiAction.result.paper
          ? `Added: ${doiAction.result.paper.title ?? ''}`
          : 'No match for that DOI.'
        : '';
  return (
    <div className="lib-empty-panel">
      <div className="lib-empty-title">This library is empty.</div>
      <button
        type="button"
        className="lib-dropzone"
        onClick={chooser.open}
        onDragOver={(event) => event.preventDefault()}
        onDrop={(event) => {
          event.stopPropagation();
          onDrop(event);
        }}
      >
        <FileUp size={22} />
        <span>
          <strong>Choose files</strong> to import or drag them here
        </span>
        <span className="lib-muted">Supports PDF, BIB, RIS</span>
      </button>
      {chooser.element}
      <div className="lib-empty-ways">
        <div className="lib-section-label">Other ways to import</div>
        <button type="button" className="lib-way" onClick={() => setShowDoi((v) => !v)} aria-expanded={showDoi}>
          <Hash size={14} />
          <span>From identifiers</span>
          <span className="lib-muted">Add a paper by DOI</span>
        </button>
        {showDoi && (
          <div className="lib-doi-row">
            <input className="lib-input" placeholder="10.1234/example" aria-label="DOI" {...doiAction.inputProps} />
            <Button size="sm" disabled={doiAction.doi.trim() === '' || doiAction.adding} onClick={() => void doiAction.submit()}>
              Add
            </Button>
          </div>
        )}
        {status !== '' && <div className={`lib-status${doiAction.error ? ' lib-error' : ''}`}>{status}</div>}
      </div>
    </div>
  );
}

import { useState } from 'react';
import { FileUp } from 'lucide-react';
import { Dialog, DialogBody, DialogHeader } from '../../kit';
import { droppedFiles, useFileChooser } from './fileChooser';

/** "Import references": a drop zone and a chooser; the collected files go to the queue. */
export function ImportDialog({ onClose, onFiles, onPaths }: { onClose: () => void; onFiles: (files: File[]) => void; onPaths: (paths: string[]) => void }) {
  const [over, setOver] = useState(false);
  const take = (files: File[]) => {
    if (files.length === 0) return;
    onFiles(files);
    onClose();
  };
  const chooser = useFileChooser(take, (paths) => {
    onPaths(paths);
    onClose();
  });
  return (
    <Dialog onClose={onClose} label="Import references" className="lib-import-dialog">
      <DialogHeader title="Import references" onClose={onClose} />
      <DialogBody>
        <button
          type="button"
          className={`lib-dropzone${over ? ' lib-dropzone-over' : ''}`}
          onClick={chooser.open}
          onDragOver={(event) => {
            event.preventDefault();
            setOver(true);
          }}
          onDragLeave={() => setOver(false)}
          onDrop={(event) => {
            event.preventDefault();
            event.stopPropagation();
            setOver(false);
            take(droppedFiles(event));
          }}
        >
          <FileUp size={22} />
          <span>
            <strong>Choose files</strong> or drop them here
          </span>
          <span className="lib-muted">Supports PDF, BIB, RIS</span>
        </button>
        {chooser.element}
        <p className="lib-muted lib-note">PDFs are matched against Crossref/OpenAlex for clean metadata and indexed for search; .bib/.ris entries are parsed directly.</p>
      </DialogBody>
    </Dialog>
  );
}

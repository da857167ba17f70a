import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Inbox, List, Grid } from 'lucide-react';
import {
  AnimatedDots,
  Button,
  ConfirmDialog,
  DeadlineBadge,
  Dialog,
  DialogBody,
  DialogFooter,
  DialogHeader,
  EmptyState,
  installTheme,
  SectionLayout,
  SegmentedControl,
  setTheme,
  StatusDot,
  ToastHost,
  Tooltip,
  useToast,
} from '..';

function Gallery() {
  const { notify, notifyError } = useToast();
  const [view, setView] = useState<'list' | 'grid'>('list');
  const [dialog, setDialog] = useState<'none' | 'plain' | 'locked' | 'confirm'>('none');
  const [log, setLog] = useState<string[]>([]);
  const note = (line: string) => setLog((l) => [...l, line]);
  return (
    <SectionLayout
      left={<div style={{ width: 180, padding: 12 }}>Left panel</div>}
      centerBar={
        <SegmentedControl
          value={view}
          onChange={setView}
          options={[
            { v: 'list', label: 'List', Icon: List },
            { v: 'grid', label: 'Grid', Icon: Grid, iconOnly: true, title: 'Grid view' },
          ]}
        />
      }
      center={
        <div style={{ padding: 16, display: 'flex', flexDirection: 'column', gap: 12 }}>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button onClick={() => notifyError(new Error('permission denied'), "Couldn't open the folder")}>Primary</Button>
            <Button variant="secondary" onClick={() => notify('Saved', 'info')}>Secondary</Button>
            <Button variant="ghost">Ghost</Button>
            <Button variant="danger">Danger</Button>
            <Button variant="danger-outline" size="sm">Outline</Button>
            <Button disabled>Disabled</Button>
          </div>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <DeadlineBadge days={-2} />
            <DeadlineBadge days={0} />
            <DeadlineBadge days={7} />
            <DeadlineBadge days={8} />
            <StatusDot tone="success" label="ok" />
            <StatusDot tone="warning" />
            <span>
              Working
              <AnimatedDots />
            </span>
            <Tooltip label="Near the top">
              <button type="button" data-testid="tip-anchor">
                Hover me
              </button>
            </Tooltip>
          </div>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button variant="secondary" onClick={() => setDialog('plain')}>Open dialog</Button>
            <Button variant="secondary" onClick={() => setDialog('locked')}>Open locked dialog</Button>
            <Button variant="secondary" onClick={() => setDialog('confirm')}>Confirm</Button>
          </div>
          <EmptyState icon={Inbox} title="No papers yet" body="Drop PDFs here or import a BibTeX file." />
          <ul data-testid="log">{log.map((line, i) => <li key={i}>{line}</li>)}</ul>
          {dialog === 'plain' || dialog === 'locked' ? (
            <Dialog label="Example" dismissible={dialog === 'plain'} onClose={() => (note('closed'), setDialog('none'))}>
              <DialogHeader title="Example dialog" onClose={() => (note('closed'), setDialog('none'))} />
              <DialogBody>
                <input aria-label="Name" />
              </DialogBody>
              <DialogFooter>
                <Button variant="ghost" onClick={() => (note('closed'), setDialog('none'))}>Done</Button>
              </DialogFooter>
            </Dialog>
          ) : null}
          {dialog === 'confirm' && (
            <ConfirmDialog
              title="Remove paper?"
              body="Its PDF stays on disk."
              confirmLabel="Remove"
              danger
              onConfirm={() => (note('confirmed'), setDialog('none'))}
              onCancel={() => (note('cancelled'), setDialog('none'))}
            />
          )}
        </div>
      }
      right={<div style={{ width: 200, padding: 12 }}>Right panel</div>}
      statusBar="Status bar"
    />
  );
}

const theme = new URLSearchParams(location.search).get('theme');
installTheme();
if (theme) setTheme(theme);
createRoot(document.getElementById('root')!).render(
  <ToastHost>
    <Gallery />
  </ToastHost>,
);

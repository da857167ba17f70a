import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Inbox, List, Grid, Copy, Trash2, X, BookOpen, Network } from 'lucide-react';
import {
  AnimatedDots,
  BarRow,
  CaptionText,
  ColorPill,
  CountBadge,
  FieldLabel,
  HeaderBar,
  MenuItem,
  MetaText,
  PanelHeader,
  ReadingParagraph,
  Row,
  ScrollArea,
  SearchField,
  SectionLabel,
  SecondaryText,
  ShimmerText,
  SmallStrongText,
  SmallText,
  Stack,
  StrongText,
  TextStyles,
  ViewTabs,
  Button,
  ConfirmDialog,
  DeadlineBadge,
  Dialog,
  DialogBody,
  DialogFooter,
  DialogHeader,
  EmptyState,
  formatShortcut,
  Popover,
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
  const [dialog, setDialog] = useState<'none' | 'plain' | 'locked' | 'confirm' | 'picker'>('none');
  const [log, setLog] = useState<string[]>([]);
  const [query, setQuery] = useState('');
  const [tab, setTab] = useState('papers');
  const [picker, setPicker] = useState(false);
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
            <Button variant="secondary" onClick={() => setDialog('picker')}>Open picker dialog</Button>
          </div>
          <Row gap="md" align="start">
            <Stack gap="xs" style={{ width: 260 }}>
              <FieldLabel htmlFor="gallery-search">Find</FieldLabel>
              <SearchField
                value={query}
                onChange={setQuery}
                placeholder="Search venues"
                inputProps={{ id: 'gallery-search' }}
                trailing={
                  query ? (
                    <button type="button" className="kit-icon-button" aria-label="Clear search" onClick={() => setQuery('')}>
                      <X size={12} />
                    </button>
                  ) : undefined
                }
              />
              <MetaText data-testid="query">{`Query: ${query}`}</MetaText>
            </Stack>
            <div role="menu" aria-label="Paper actions" style={{ width: 200, padding: 4, border: '1px solid var(--border)', borderRadius: 12 }}>
              <MenuItem icon={Copy} label="Copy citation key" trailing={formatShortcut('mod+c')} onPress={() => note('copy')} />
              <MenuItem icon={BookOpen} label="Open a rather long paper title that does not fit" title="Opens the reader" onPress={() => note('open')} />
              <MenuItem icon={Trash2} label="Remove" danger onPress={() => note('remove')} />
            </div>
            <Stack gap="sm">
              {(['text', 'pill', 'icon', 'list'] as const).map((variant) => (
                <ViewTabs
                  key={variant}
                  variant={variant}
                  active={tab}
                  onSelect={(id) => (setTab(id), note(`tab ${id}`))}
                  tabs={[
                    { id: 'papers', label: 'Papers', icon: List, trailing: <CountBadge count={12} /> },
                    { id: 'network', label: 'Network', icon: Network, title: 'Citation network' },
                  ]}
                />
              ))}
            </Stack>
          </Row>
          <Row gap="lg" align="baseline" data-testid="texts" style={{ flexWrap: 'wrap', whiteSpace: 'nowrap' }}>
            <StrongText>Strong</StrongText>
            <SmallStrongText>Small strong</SmallStrongText>
            <SecondaryText>Secondary</SecondaryText>
            <SmallText>Small</SmallText>
            <MetaText>Meta</MetaText>
            <CaptionText>Caption</CaptionText>
            <StrongText tone="error">Error strong</StrongText>
            <SectionLabel>Section</SectionLabel>
            <span className={TextStyles.monoMeta}>mono 0123</span>
            <ShimmerText>Translating… 3/9</ShimmerText>
            <CountBadge count={3} tone="pill" />
            <ColorPill label="Submitted" color="var(--color-cat-teal)" />
          </Row>
          <div style={{ width: 320, border: '1px solid var(--border)', borderRadius: 12, overflow: 'hidden' }}>
            <BarRow>
              <PanelHeader title="Panel header" actions={<CountBadge count={7} tone="pill" />} />
            </BarRow>
            <HeaderBar size="sub">
              <SmallText>Sub-bar header</SmallText>
            </HeaderBar>
            <div style={{ height: 80 }}>
              <ScrollArea padding="sm" data-testid="scroll">
                <ReadingParagraph>
                  A scroll area fills its parent and keeps a stable gutter, so the text does not jump when the content grows past the
                  bottom edge. This paragraph is long enough to scroll in a box of eighty pixels.
                </ReadingParagraph>
              </ScrollArea>
            </div>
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
          {dialog === 'picker' && (
            <Dialog label="Picker" onClose={() => (note('dialog closed'), setDialog('none'))}>
              <DialogHeader title="Picker" />
              <DialogBody>
                <input aria-label="Colour name" />
                <Button variant="secondary" size="sm" onClick={() => setPicker(true)}>
                  Pick a colour
                </Button>
                {picker && (
                  <Popover onClose={() => (note('popover closed'), setPicker(false))} closeOnEscape width={160} padding="sm" aria-label="Colours">
                    Teal, pink or blue
                    <Button variant="ghost" size="sm" onClick={() => (note('teal'), setPicker(false))}>
                      Teal
                    </Button>
                  </Popover>
                )}
              </DialogBody>
            </Dialog>
          )}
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

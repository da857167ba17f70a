// The UI kit: design tokens, themes and the shared controls.
import './tokens.css';
import './kit.css';
import './sidePanel.css';
import './text.css';
import './layout.css';

export { applyTheme, effectiveTheme, installTheme, setTheme, useTheme, type ThemeChoice } from './theme';
export { ToastHost, DockedToast, useToast, errorToastText, TOAST_MS, type Toast } from './toast';
export { Tooltip } from './Tooltip';
export { Popover } from './Popover';
export { Dialog, DialogHeader, DialogBody, DialogFooter, DialogForm, ConfirmDialog } from './Dialog';
export { useConfirm, type ConfirmOptions } from './useConfirm';
export { useFocusTrap } from './focusTrap';
export { ViewActiveContext, useViewActive } from './viewActive';
export { useEscapeLayer } from './overlays';
export { Button, type ButtonProps } from './Button';
export { SegmentedControl, type SegmentOption } from './SegmentedControl';
export { SectionLayout, ToolbarSlot, setToolbarSlotNode } from './SectionLayout';
export { DeadlineBadge, StatusDot, AnimatedDots, EmptyState, deadlineLabel, TONE_COLOR, type Tone } from './badges';
export { tooltipPosition, popoverPointStyle, type Side, type Rect } from './position';
export { formatShortcut, platformWords, shortcutPlatform, type PlatformWords } from './shortcut';
export { ShortcutLabel, PanelCollapseButton, PanelExpandStrip, ViewTabs, type ViewTab } from './panelControls';
export { ResizableSidePanel, SidePanel, TabbedSidePanel, SidePanelRow, type SidePanelTab } from './SidePanel';
export { PANEL_LIMITS, PANEL_RESERVE, largestPanelWidth, draggedPanelWidth, type PanelSide } from './panelWidth';
export { useSectionPanels, TOGGLE_LEFT_PANEL_EVENT, TOGGLE_RIGHT_PANEL_EVENT, type SectionPanels } from './useSectionPanels';
export { WindowedList, measureShownRow, useScrollMargin, windowWith } from './WindowedList';
export { SearchField } from './SearchField';
export { MenuItem } from './MenuItem';
export {
  TextStyles,
  StrongText,
  SmallStrongText,
  SecondaryText,
  SmallText,
  MetaText,
  FieldLabel,
  ReadingParagraph,
  CaptionText,
  SectionLabel,
  ShimmerText,
  type TextRole,
  type TextTone,
} from './text';
export { CountBadge, ColorPill } from './pills';
export { Stack, Row, BarRow, PanelHeader, HeaderBar, ScrollArea, type Gap, type Align, type Justify } from './layout';
export { initials } from './initials';

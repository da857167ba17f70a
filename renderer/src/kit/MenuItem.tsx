import type { AriaRole, ComponentType, ReactNode } from 'react';
import { Tooltip } from './Tooltip';

interface MenuItemProps {
  onPress: () => void;
  icon?: ComponentType<{ size?: number }>;
  trailing?: ReactNode;
  danger?: boolean;
  role?: AriaRole;
  title?: string;
  label: ReactNode;
}

/** A full-width row of a menu: icon, label cut with an ellipsis, trailing text. */
export function MenuItem({ onPress, icon: Icon, trailing, danger = false, role = 'menuitem', title, label }: MenuItemProps) {
  const row = (
    <button type="button" role={role} className={`kit-menuitem${danger ? ' kit-menuitem-danger' : ''}`} onClick={onPress}>
      {Icon && <Icon size={14} />}
      <span className="kit-menuitem-label">{label}</span>
      {trailing !== undefined && <span className="kit-menuitem-trailing">{trailing}</span>}
    </button>
  );
  return title ? <Tooltip label={title}>{row}</Tooltip> : row;
}

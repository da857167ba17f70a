import type { ComponentPropsWithRef, MouseEvent } from 'react';
import { Tooltip } from './Tooltip';

export interface ButtonProps extends ComponentPropsWithRef<'button'> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger' | 'danger-outline';
  size?: 'sm' | 'md';
  /** Why the action is not offered now. The button stays a tab stop, is announced as unavailable
   * and refuses its press, and the reason shows as its tooltip on hover and keyboard focus: a
   * disabled button would be skipped by Tab, its reason never read from the keyboard. */
  unavailable?: string;
}

export function Button({ variant = 'primary', size = 'md', className = '', type = 'button', unavailable, onClick, ...rest }: ButtonProps) {
  const classes = `kit-button kit-button-${variant} kit-button-${size} ${className}`;
  if (unavailable === undefined || rest.disabled) return <button type={type} className={classes} onClick={onClick} {...rest} />;
  const refuse = (event: MouseEvent<HTMLButtonElement>) => event.preventDefault();
  return (
    <Tooltip label={unavailable}>
      <button type={type} className={classes} aria-disabled="true" onClick={refuse} {...rest} />
    </Tooltip>
  );
}

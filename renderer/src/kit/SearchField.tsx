import { useRef, type ComponentPropsWithoutRef, type ComponentType, type ReactNode } from 'react';
import { Search } from 'lucide-react';

type InputAttributes = Omit<ComponentPropsWithoutRef<'input'>, 'value' | 'onChange' | 'placeholder' | 'type'>;

interface SearchFieldProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  icon?: ComponentType<{ size?: number }>;
  inputProps?: InputAttributes;
  trailing?: ReactNode;
  className?: string;
}

/** A text field with a leading icon; a press anywhere on the field's frame puts the caret in it. */
export function SearchField({ value, onChange, placeholder, icon: Icon = Search, inputProps, trailing, className = '' }: SearchFieldProps) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <div
      className={`kit-search ${className}`}
      onMouseDown={(e) => {
        // Presses on the frame or icon focus the input; trailing buttons keep their own press.
        if (e.target === e.currentTarget || (e.target as Element).closest('.kit-search-icon')) {
          e.preventDefault();
          input.current?.focus();
        }
      }}
    >
      <span className="kit-search-icon" aria-hidden="true">
        <Icon size={14} />
      </span>
      <input
        {...inputProps}
        ref={input}
        type="search"
        className={`kit-search-input ${inputProps?.className ?? ''}`}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
      />
      {trailing !== undefined && <span className="kit-search-trailing">{trailing}</span>}
    </div>
  );
}

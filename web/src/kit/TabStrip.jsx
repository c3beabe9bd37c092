import { cx } from './cx.js';

/**
 * A row of tabs: one button per name of `tabs`, in order, showing `label(name)`. The `selected` one is marked
 * (aria-selected, class `activeClassName`); a click calls `onSelect(name)`, on the selected tab too.
 * `className` is the strip's class, `tabClassName` each tab's; the other props (an aria-label, say) go to
 * the strip.
 */
export function TabStrip({
  tabs,
  selected,
  onSelect,
  label,
  className,
  tabClassName,
  activeClassName = 'active',
  ...rest
}) {
  return (
    <div {...rest} className={className} role="tablist">
      {tabs.map((name) => (
        <button
          key={name}
          type="button"
          role="tab"
          aria-selected={selected === name}
          className={cx(tabClassName, selected === name && activeClassName) || undefined}
          onClick={() => onSelect(name)}
        >
          {label(name)}
        </button>
      ))}
    </div>
  );
}

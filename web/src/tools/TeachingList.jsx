// The list screens' shared parts (memos and plans): the filter row, the list with its two empty states,
// and each row's edit and delete buttons.
import { Button, IconButton } from '../kit/Button.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { TabStrip } from '../kit/TabStrip.jsx';
import { TEACHING_SCREEN_TEXT } from './texts.js';

/** Whether the search text is in the item's title, content or class name. */
export function matchesSearch(item, search) {
  return !search || `${item.title ?? ''}${item.content ?? ''}${item.className ?? ''}`.includes(search);
}

/**
 * The tabs (`tabs`: their names in order, `labels`: name → label; each with its count), `children` (more
 * filters) and the search box.
 */
export function FilterBar({ tabs, labels, tab, onTab, count, toolName, search, onSearch, children = null }) {
  return (
    <div className="teaching-filters">
      <TabStrip
        className="tool-tabs"
        tabClassName="tool-tab"
        tabs={tabs}
        selected={tab}
        onSelect={onTab}
        label={(name) => `${labels[name]} ${count(name)}`}
      />
      {children}
      <input
        type="search"
        className="teaching-search"
        aria-label={TEACHING_SCREEN_TEXT.search(toolName)}
        placeholder={TEACHING_SCREEN_TEXT.searchPlaceholder}
        value={search}
        onChange={(event) => onSearch(event.target.value)}
      />
    </div>
  );
}

/**
 * The shown items, one `row(item)` each. With none shown: "no match" and a clear button when the filters
 * hide every item, else the tool's own empty state (`empty`: icon, title, text) offering `addButton`.
 */
export function ItemList({ shown, total, onClear, empty, addButton, row }) {
  if (shown.length > 0) return <ul className="teaching-list">{shown.map(row)}</ul>;
  if (total > 0) {
    return (
      <EmptyState
        icon="search-x"
        title={TEACHING_SCREEN_TEXT.noMatch}
        description={TEACHING_SCREEN_TEXT.noMatchText}
        action={
          <Button type="button" onClick={onClear}>
            {TEACHING_SCREEN_TEXT.clearFilters}
          </Button>
        }
      />
    );
  }
  return <EmptyState icon={empty.icon} title={empty.title} description={empty.text} action={addButton} />;
}

export function RowActions({ item, onEdit, onDelete }) {
  const edit = TEACHING_SCREEN_TEXT.edit(item.title);
  const remove = TEACHING_SCREEN_TEXT.remove(item.title);
  return (
    <div className="teaching-actions">
      <IconButton label={edit} icon="pencil" iconSize={16} onClick={() => onEdit(item)} />
      <IconButton label={remove} icon="trash-2" iconSize={16} onClick={() => onDelete(item)} />
    </div>
  );
}

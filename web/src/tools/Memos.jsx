// The teaching memos: a list of to-dos with a done box each, by tab (all, pending, done) and search.
import { useState } from 'react';

import { failureText } from '../client/values.js';
import { cx } from '../kit/cx.js';
import { DateInput } from '../kit/DateInput.jsx';
import { Field } from '../kit/Field.jsx';
import { useAction } from '../kit/useAction.js';
import { LIMITS, localDateText } from './teaching.js';
import { TeachingFrame } from './TeachingFrame.jsx';
import { FilterBar, ItemList, matchesSearch, RowActions } from './TeachingList.jsx';
import { MEMO_TEXT } from './texts.js';

const TABS = Object.freeze(['all', 'pending', 'done']);

function matchesTab(tab, item) {
  if (tab === 'all') return true;
  return tab === 'done' ? item.done === true : item.done !== true;
}

function MemoFields({ form, set }) {
  return (
    <>
      <Field label={MEMO_TEXT.title} required>
        <input
          type="text"
          value={form.title}
          placeholder={MEMO_TEXT.titlePlaceholder}
          onChange={set('title', LIMITS.memoTitle)}
        />
      </Field>
      <Field label={MEMO_TEXT.notes}>
        <textarea
          rows={5}
          value={form.content}
          placeholder={MEMO_TEXT.notesPlaceholder}
          onChange={set('content', LIMITS.memoContent)}
        />
      </Field>
      <Field label={MEMO_TEXT.dueDate}>
        <DateInput value={form.dueDate} onChange={set('dueDate')} />
      </Field>
      <label className="teaching-check">
        <input type="checkbox" checked={form.done} onChange={set('done')} />
        {MEMO_TEXT.done}
      </label>
    </>
  );
}

const MEMO_KIND = Object.freeze({
  id: 'teaching.memos',
  texts: MEMO_TEXT,
  Fields: MemoFields,
  wide: false,
  deletable: false,
  label: (item) => String(item.title ?? ''),
});

function MemoRow({ item, toggling, onToggle, onEdit, onDelete }) {
  const today = localDateText();
  const overdue = !item.done && item.dueDate && item.dueDate < today;
  return (
    <li className={cx('teaching-item', item.done && 'done')}>
      <input
        type="checkbox"
        aria-label={MEMO_TEXT.doneLabel(item.title)}
        checked={Boolean(item.done)}
        disabled={toggling}
        onChange={() => onToggle(item)}
      />
      <div className="teaching-item-body">
        <div className="teaching-item-head">
          <strong className="memo-title">{item.title}</strong>
          <span className={`teaching-chip ${item.done ? 'done' : 'pending'}`}>
            {item.done ? MEMO_TEXT.doneChip : MEMO_TEXT.pendingChip}
          </span>
        </div>
        <p className="teaching-muted">{item.content || MEMO_TEXT.noNotes}</p>
        {item.dueDate ? (
          <p className={cx('memo-due', overdue && 'overdue')}>{`${item.dueDate}${overdue ? MEMO_TEXT.overdue : ''}`}</p>
        ) : null}
      </div>
      <RowActions item={item} onEdit={onEdit} onDelete={onDelete} />
    </li>
  );
}

export function Memos({ host, tool, data, items }) {
  const [tab, setTab] = useState('all');
  const [search, setSearch] = useState('');
  // One done box at a time, against the revision shown.
  const toggle = useAction((item) => host.change(data.revision, 'save', { ...item, done: !item.done }), failureText);

  const clearFilters = () => {
    setSearch('');
    setTab('all');
  };
  const shown = items.filter((item) => matchesTab(tab, item) && matchesSearch(item, search));
  const filters = (
    <FilterBar
      tabs={TABS}
      labels={MEMO_TEXT.tabs}
      tab={tab}
      onTab={setTab}
      count={(name) => items.filter((item) => matchesTab(name, item)).length}
      toolName={tool.name}
      search={search}
      onSearch={setSearch}
    />
  );

  return (
    <TeachingFrame
      host={host}
      tool={tool}
      kind={MEMO_KIND}
      revision={data.revision}
      canAdd
      busy={toggle.busy}
      error={toggle.error}
      filters={filters}
    >
      {({ openEditor, openDelete, addButton }) => (
        <ItemList
          shown={shown}
          total={items.length}
          onClear={clearFilters}
          empty={{ icon: tool.icon, title: MEMO_TEXT.none, text: MEMO_TEXT.noneText }}
          addButton={addButton}
          row={(item) => (
            <MemoRow
              key={item.id}
              item={item}
              toggling={toggle.busy}
              onToggle={toggle.run}
              onEdit={openEditor}
              onDelete={openDelete}
            />
          )}
        />
      )}
    </TeachingFrame>
  );
}

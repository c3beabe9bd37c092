// The teaching plans: one plan per class and subject over a span of days, by status tab, class and search.
import { useState } from 'react';

import { DateInput } from '../kit/DateInput.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { Field } from '../kit/Field.jsx';
import { LIMITS, PLAN_STATUSES } from './teaching.js';
import { ClassSubjectRow } from './TeachingEditor.jsx';
import { TeachingFrame } from './TeachingFrame.jsx';
import { FilterBar, ItemList, matchesSearch, RowActions } from './TeachingList.jsx';
import { classNameOf, leftClassEntry } from './teachingView.js';
import { PLAN_TEXT, TEACHING_SCREEN_TEXT } from './texts.js';

const TABS = Object.freeze(['all', 'draft', 'active', 'done']);
const matchesTab = (tab, item) => tab === 'all' || item.status === tab;

function PlanFields(props) {
  const { form, set } = props;
  return (
    <>
      <Field label={PLAN_TEXT.title} required>
        <input
          type="text"
          value={form.title}
          placeholder={PLAN_TEXT.titlePlaceholder}
          onChange={set('title', LIMITS.planTitle)}
        />
      </Field>
      <ClassSubjectRow {...props} />
      <div className="teaching-row">
        <Field label={PLAN_TEXT.startDate} required>
          <DateInput value={form.startDate} required onChange={set('startDate')} />
        </Field>
        <Field label={PLAN_TEXT.endDate} required>
          <DateInput value={form.endDate} required onChange={set('endDate')} />
        </Field>
      </div>
      <Field label={PLAN_TEXT.objective} required>
        <textarea
          rows={3}
          value={form.objective}
          placeholder={PLAN_TEXT.objectivePlaceholder}
          onChange={set('objective', LIMITS.objective)}
        />
      </Field>
      <Field label={PLAN_TEXT.content}>
        <textarea
          rows={4}
          value={form.content}
          placeholder={PLAN_TEXT.contentPlaceholder}
          onChange={set('content', LIMITS.planContent)}
        />
      </Field>
      <Field label={PLAN_TEXT.status}>
        <select value={form.status} onChange={set('status')}>
          {Object.entries(PLAN_STATUSES).map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </Field>
    </>
  );
}

const PLAN_KIND = Object.freeze({
  id: 'teaching.plans',
  texts: PLAN_TEXT,
  Fields: PlanFields,
  wide: true,
  deletable: false,
  label: (item) => String(item.title ?? ''),
});

function PlanRow({ item, classes, onEdit, onDelete }) {
  return (
    <li className="teaching-item">
      <div className="teaching-item-body">
        <div className="teaching-item-head">
          <strong>{item.title}</strong>
          <span className={`teaching-chip ${item.status}`}>{PLAN_STATUSES[item.status] ?? ''}</span>
        </div>
        <p className="teaching-muted">
          <span>{classNameOf(item, classes)}</span>
          {' · '}
          <span>{item.subject}</span>
          {' · '}
          <span>{`${item.startDate} — ${item.endDate}`}</span>
        </p>
        <p>
          <strong>{PLAN_TEXT.objective}</strong> {item.objective}
        </p>
        {item.content ? (
          <details>
            <summary>{PLAN_TEXT.showContent}</summary>
            <p className="plan-content">{item.content}</p>
          </details>
        ) : null}
      </div>
      <RowActions item={item} onEdit={onEdit} onDelete={onDelete} />
    </li>
  );
}

/** The teacher's classes and every class a plan names, once per id. */
function filterClassesOf(classes, items) {
  const entries = [...classes];
  for (const item of items) {
    if (item.classId && !entries.some((entry) => entry.id === item.classId)) entries.push(leftClassEntry(item));
  }
  return entries;
}

export function Plans({ host, tool, data, items, classes }) {
  const [tab, setTab] = useState('all');
  const [search, setSearch] = useState('');
  const [classFilter, setClassFilter] = useState('');

  const clearFilters = () => {
    setSearch('');
    setTab('all');
    setClassFilter('');
  };
  const shown = items.filter(
    (item) => matchesTab(tab, item) && (!classFilter || item.classId === classFilter) && matchesSearch(item, search),
  );
  const filters = (
    <FilterBar
      tabs={TABS}
      labels={PLAN_TEXT.tabs}
      tab={tab}
      onTab={setTab}
      count={(name) => items.filter((item) => matchesTab(name, item)).length}
      toolName={tool.name}
      search={search}
      onSearch={setSearch}
    >
      <select
        aria-label={PLAN_TEXT.classFilter}
        value={classFilter}
        onChange={(event) => setClassFilter(event.target.value)}
      >
        <option value="">{PLAN_TEXT.allClasses}</option>
        {filterClassesOf(classes, items).map((entry) => (
          <option key={entry.id} value={entry.id}>
            {entry.name}
          </option>
        ))}
      </select>
    </FilterBar>
  );

  return (
    <TeachingFrame
      host={host}
      tool={tool}
      kind={PLAN_KIND}
      revision={data.revision}
      canAdd={classes.length > 0}
      filters={filters}
    >
      {({ openEditor, openDelete, addButton }) =>
        classes.length === 0 && items.length === 0 ? (
          <EmptyState
            icon="school"
            title={TEACHING_SCREEN_TEXT.noClassTitle}
            description={TEACHING_SCREEN_TEXT.noClassText}
          />
        ) : (
          <ItemList
            shown={shown}
            total={items.length}
            onClear={clearFilters}
            empty={{ icon: tool.icon, title: PLAN_TEXT.none, text: PLAN_TEXT.noneText }}
            addButton={addButton}
            row={(item) => (
              <PlanRow key={item.id} item={item} classes={classes} onEdit={openEditor} onDelete={openDelete} />
            )}
          />
        )
      }
    </TeachingFrame>
  );
}

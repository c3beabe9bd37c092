// The three personal teaching tools (timetable, memos, plans) in one module, chosen by the host's pluginId.
// Every change goes to the host with the revision the view was based on; the rules live in teaching.js.
import { useEffect, useState } from 'react';
import { limitCodePoints } from '../client/codePoints.js';
import { Button } from '../kit/Button.jsx';
import { ConfirmDialog } from '../kit/ConfirmDialog.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { Field } from '../kit/Field.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { SubjectSelect } from '../subjects/SubjectSelect.jsx';
import { findTool } from './catalogue.js';
import { LIMITS, PLAN_STATUSES, WEEKDAYS, localDateText, localWeekday } from './teaching.js';
import './teaching.css';

export const TEACHING_UI = Object.freeze({
  back: '返回教学工具',
  lessons: (n) => `每周 ${n} 节课`,
  memoTabs: [
    ['all', '全部事项'],
    ['pending', '待完成'],
    ['done', '已完成'],
  ],
  planTabs: [
    ['all', '全部计划'],
    ['draft', '待开始'],
    ['active', '进行中'],
    ['done', '已完成'],
  ],
  classFilter: '按班级筛选计划',
  allClasses: '全部班级',
  leftClass: (name) => `${name}（已退出）`,
  search: (name) => `搜索${name}`,
  searchPlaceholder: '搜索标题或内容…',
  add: { 'teaching.timetable': '添加课程', 'teaching.memos': '添加备忘', 'teaching.plans': '新建计划' },
  noClassTitle: '先加入任教班级',
  noClassText: '请使用左侧“加入班级”，再添加本班教学安排。教学备忘录无需加入班级即可使用。',
  gridCaption: '我的每周课表 · 所有任教班级',
  periodHeader: '节次',
  periodRow: (n) => `第 ${n} 节`,
  editCell: (day, period, subject) => `编辑${day}第${period}节${subject}`,
  addCell: (day, period) => `添加${day}第${period}节课程`,
  noLocation: '未填写地点',
  doneLabel: (title) => `完成${title}`,
  doneChip: '已完成',
  pendingChip: '待完成',
  noNotes: '暂无备注',
  overdue: ' · 已过期',
  objective: '教学目标',
  showContent: '查看教学安排',
  edit: (title) => `编辑${title}`,
  remove: (title) => `删除${title}`,
  noMatch: '没有符合条件的记录',
  noMatchText: '可以调整筛选条件，或清除关键词再试。',
  clearFilters: '清除筛选',
  noMemos: '暂无备忘',
  noMemosText: '点击“添加备忘”记录待办。',
  noPlans: '暂无教学计划',
  noPlansText: '点击“新建计划”添加教学安排。',
  nouns: { 'teaching.timetable': '课程', 'teaching.memos': '备忘', 'teaching.plans': '教学计划' },
  saveNouns: { 'teaching.timetable': '课程', 'teaching.memos': '备忘', 'teaching.plans': '计划' },
  subtitles: {
    'teaching.timetable': '每周重复，不区分单双周',
    'teaching.memos': '日期仅用于记录，不触发系统提醒',
    'teaching.plans': '个人计划，不自动发布',
  },
  addTitle: '添加',
  editTitle: '编辑',
  memoTitle: '事项标题',
  planTitle: '计划名称',
  memoTitlePlaceholder: '例如：准备下周的函数练习',
  planTitlePlaceholder: '例如：第一章集合单元教学计划',
  classLabel: '任教班级',
  choosClass: '请选择班级',
  subject: '学科',
  day: '星期',
  period: '节次',
  location: '上课地点（选填）',
  locationPlaceholder: '例如：教学楼 201',
  timetableNote: '按每周重复保存。同一星期与节次只能安排一门课程。',
  notes: '备注（选填）',
  notesPlaceholder: '写下需要准备的内容或注意事项…',
  dueDate: '待办日期（选填）',
  done: '已完成',
  startDate: '开始日期',
  endDate: '结束日期',
  objectivePlaceholder: '本阶段希望学生理解或掌握什么？',
  content: '教学安排（选填）',
  contentPlaceholder: '整理课时、教学内容与练习安排…',
  status: '计划状态',
  deleteCourse: '删除课程',
  cancel: '取消',
  save: (noun) => `保存${noun}`,
  deleteTitle: '确认删除这条资料？',
  deleteText: (label) => `将删除“${label}”，此操作不能撤销。班级和其他教学资料不受影响。`,
  deleteConfirm: '确认删除',
});

const MIN_ROWS = 8;
const message = (failure) => String(failure?.message ?? failure ?? '');

function className(item, classes) {
  const current = classes.find((entry) => entry.id === item.classId);
  return current ? current.name : TEACHING_UI.leftClass(String(item.className ?? ''));
}

function courseLabel(item) {
  return `${WEEKDAYS[item.day - 1] ?? ''}第 ${item.period} 节 · ${item.subject}`;
}

function itemLabel(toolId, item) {
  return toolId === 'teaching.timetable' ? courseLabel(item) : String(item.title ?? '');
}

function defaultsFor(host) {
  const today = localDateText();
  return {
    title: '',
    content: '',
    classId: host.classes[0]?.id ?? '',
    subject: host.defaultSubject || '',
    day: 1,
    period: 1,
    location: '',
    dueDate: '',
    done: false,
    objective: '',
    startDate: today,
    endDate: today,
    status: 'draft',
  };
}

function Editor({ host, toolId, item, revision, onClose, onDelete }) {
  const [form, setForm] = useState(() => ({ ...defaultsFor(host), ...item }));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const editing = Boolean(item?.id);
  // A text field with a limit is cut to that many characters (code points), as the rules count them.
  const set = (name, limit) => (event) => {
    const { type, checked, value } = event.target;
    const next = type === 'checkbox' ? checked : limit ? limitCodePoints(value, limit) : value;
    setForm((current) => ({ ...current, [name]: next }));
  };
  const setNumber = (name) => (event) => setForm((current) => ({ ...current, [name]: Number(event.target.value) }));

  async function save(event) {
    event?.preventDefault();
    if (saving) return;
    setSaving(true);
    setError('');
    try {
      await host.change(revision, 'save', form);
      onClose();
    } catch (failure) {
      setError(message(failure));
      setSaving(false);
    }
  }

  const isMemo = toolId === 'teaching.memos';
  const isPlan = toolId === 'teaching.plans';
  const isCourse = toolId === 'teaching.timetable';
  const leftClass =
    editing && item.classId && !host.classes.some((entry) => entry.id === item.classId)
      ? { id: item.classId, name: TEACHING_UI.leftClass(String(item.className ?? '')) }
      : null;
  const formId = `teaching-editor-${toolId}`;

  const footer = (
    <>
      {isCourse && editing ? (
        <Button type="button" variant="danger" disabled={saving} onClick={onDelete}>
          {TEACHING_UI.deleteCourse}
        </Button>
      ) : null}
      <Button type="button" onClick={onClose} disabled={saving}>
        {TEACHING_UI.cancel}
      </Button>
      <Button type="submit" form={formId} variant="primary" loading={saving}>
        {TEACHING_UI.save(TEACHING_UI.saveNouns[toolId])}
      </Button>
    </>
  );

  return (
    <Modal
      title={`${editing ? TEACHING_UI.editTitle : TEACHING_UI.addTitle}${TEACHING_UI.nouns[toolId]}`}
      subtitle={TEACHING_UI.subtitles[toolId]}
      wide={!isMemo}
      onClose={saving ? undefined : onClose}
      footer={footer}
    >
      <form id={formId} className="teaching-form" onSubmit={save}>
        <fieldset disabled={saving}>
          {!isCourse ? (
            <Field label={isMemo ? TEACHING_UI.memoTitle : TEACHING_UI.planTitle} required>
              <input
                type="text"
                value={form.title}
                placeholder={isMemo ? TEACHING_UI.memoTitlePlaceholder : TEACHING_UI.planTitlePlaceholder}
                onChange={set('title', isMemo ? LIMITS.memoTitle : LIMITS.planTitle)}
              />
            </Field>
          ) : null}
          {!isMemo ? (
            <div className="teaching-row">
              <Field label={TEACHING_UI.classLabel} required>
                <select value={form.classId} onChange={set('classId')}>
                  <option value="">{TEACHING_UI.choosClass}</option>
                  {host.classes.map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.name}
                    </option>
                  ))}
                  {leftClass ? <option value={leftClass.id}>{leftClass.name}</option> : null}
                </select>
              </Field>
              <SubjectSelect
                label={TEACHING_UI.subject}
                value={form.subject}
                subjects={host.subjects}
                required
                disabled={saving}
                onChange={(subject) => setForm((current) => ({ ...current, subject }))}
              />
            </div>
          ) : null}
          {isCourse ? (
            <>
              <div className="teaching-row">
                <Field label={TEACHING_UI.day}>
                  <select value={form.day} onChange={setNumber('day')}>
                    {WEEKDAYS.map((name, index) => (
                      <option key={name} value={index + 1}>
                        {name}
                      </option>
                    ))}
                  </select>
                </Field>
                <Field label={TEACHING_UI.period}>
                  <select value={form.period} onChange={setNumber('period')}>
                    {Array.from({ length: LIMITS.periods }, (_, i) => i + 1).map((n) => (
                      <option key={n} value={n}>
                        {TEACHING_UI.periodRow(n)}
                      </option>
                    ))}
                  </select>
                </Field>
              </div>
              <Field label={TEACHING_UI.location}>
                <input
                  type="text"
                  value={form.location}
                  placeholder={TEACHING_UI.locationPlaceholder}
                  onChange={set('location', LIMITS.location)}
                />
              </Field>
              <p className="teaching-note">{TEACHING_UI.timetableNote}</p>
            </>
          ) : null}
          {isMemo ? (
            <>
              <Field label={TEACHING_UI.notes}>
                <textarea
                  rows={5}
                  value={form.content}
                  placeholder={TEACHING_UI.notesPlaceholder}
                  onChange={set('content', LIMITS.memoContent)}
                />
              </Field>
              <Field label={TEACHING_UI.dueDate}>
                <input type="date" value={form.dueDate} onChange={set('dueDate')} />
              </Field>
              <label className="teaching-check">
                <input type="checkbox" checked={form.done} onChange={set('done')} />
                {TEACHING_UI.done}
              </label>
            </>
          ) : null}
          {isPlan ? (
            <>
              <div className="teaching-row">
                <Field label={TEACHING_UI.startDate} required>
                  <input type="date" value={form.startDate} required onChange={set('startDate')} />
                </Field>
                <Field label={TEACHING_UI.endDate} required>
                  <input type="date" value={form.endDate} required onChange={set('endDate')} />
                </Field>
              </div>
              <Field label={TEACHING_UI.objective} required>
                <textarea
                  rows={3}
                  value={form.objective}
                  placeholder={TEACHING_UI.objectivePlaceholder}
                  onChange={set('objective', LIMITS.objective)}
                />
              </Field>
              <Field label={TEACHING_UI.content}>
                <textarea
                  rows={4}
                  value={form.content}
                  placeholder={TEACHING_UI.contentPlaceholder}
                  onChange={set('content', LIMITS.planContent)}
                />
              </Field>
              <Field label={TEACHING_UI.status}>
                <select value={form.status} onChange={set('status')}>
                  {Object.entries(PLAN_STATUSES).map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
              </Field>
            </>
          ) : null}
        </fieldset>
        {error ? (
          <p className="tool-error" role="alert">
            <Icon name="circle-alert" size={16} />
            {error}
          </p>
        ) : null}
      </form>
    </Modal>
  );
}

function Timetable({ items, classes, canAdd, onEdit, onAdd }) {
  const rows = Math.max(MIN_ROWS, ...items.map((item) => (Number.isInteger(item.period) ? item.period : 0)));
  const today = localWeekday();
  const slot = (day, period) => items.find((item) => item.day === day && item.period === period);
  return (
    <div className="timetable-scroll">
      <table className="timetable">
        <caption>{TEACHING_UI.gridCaption}</caption>
        <thead>
          <tr>
            <th scope="col">{TEACHING_UI.periodHeader}</th>
            {WEEKDAYS.map((name, index) => (
              <th key={name} scope="col" className={index + 1 === today ? 'today' : undefined}>
                {name}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {Array.from({ length: rows }, (_, i) => i + 1).map((period) => (
            <tr key={period}>
              <th scope="row">{TEACHING_UI.periodRow(period)}</th>
              {WEEKDAYS.map((name, index) => {
                const day = index + 1;
                const item = slot(day, period);
                return (
                  <td key={name} className={day === today ? 'today' : undefined}>
                    {item ? (
                      <button
                        type="button"
                        className="timetable-cell filled"
                        aria-label={TEACHING_UI.editCell(name, period, item.subject)}
                        onClick={() => onEdit(item)}
                      >
                        <strong>{item.subject}</strong>
                        <span>{className(item, classes)}</span>
                        <span className="timetable-location">{item.location || TEACHING_UI.noLocation}</span>
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="timetable-cell empty"
                        aria-label={TEACHING_UI.addCell(name, period)}
                        disabled={!canAdd}
                        onClick={() => onAdd({ day, period })}
                      >
                        <Icon name="plus" size={16} />
                      </button>
                    )}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function MemoRow({ item, toggling, onToggle, onEdit, onDelete }) {
  const today = localDateText();
  const overdue = !item.done && item.dueDate && item.dueDate < today;
  return (
    <li className={['teaching-item', item.done ? 'done' : ''].filter(Boolean).join(' ')}>
      <input
        type="checkbox"
        aria-label={TEACHING_UI.doneLabel(item.title)}
        checked={Boolean(item.done)}
        disabled={toggling}
        onChange={() => onToggle(item)}
      />
      <div className="teaching-item-body">
        <div className="teaching-item-head">
          <strong className="memo-title">{item.title}</strong>
          <span className={`teaching-chip ${item.done ? 'done' : 'pending'}`}>
            {item.done ? TEACHING_UI.doneChip : TEACHING_UI.pendingChip}
          </span>
        </div>
        <p className="teaching-muted">{item.content || TEACHING_UI.noNotes}</p>
        {item.dueDate ? (
          <p className={['memo-due', overdue ? 'overdue' : ''].filter(Boolean).join(' ')}>
            {`${item.dueDate}${overdue ? TEACHING_UI.overdue : ''}`}
          </p>
        ) : null}
      </div>
      <RowActions item={item} onEdit={onEdit} onDelete={onDelete} />
    </li>
  );
}

function PlanRow({ item, classes, onEdit, onDelete }) {
  return (
    <li className="teaching-item">
      <div className="teaching-item-body">
        <div className="teaching-item-head">
          <strong>{item.title}</strong>
          <span className={`teaching-chip ${item.status}`}>{PLAN_STATUSES[item.status] ?? ''}</span>
        </div>
        <p className="teaching-muted">
          <span>{className(item, classes)}</span>
          {' · '}
          <span>{item.subject}</span>
          {' · '}
          <span>{`${item.startDate} — ${item.endDate}`}</span>
        </p>
        <p>
          <strong>{TEACHING_UI.objective}</strong> {item.objective}
        </p>
        {item.content ? (
          <details>
            <summary>{TEACHING_UI.showContent}</summary>
            <p className="plan-content">{item.content}</p>
          </details>
        ) : null}
      </div>
      <RowActions item={item} onEdit={onEdit} onDelete={onDelete} />
    </li>
  );
}

function RowActions({ item, onEdit, onDelete }) {
  return (
    <div className="teaching-actions">
      <button type="button" className="icon-button" aria-label={TEACHING_UI.edit(item.title)} title={TEACHING_UI.edit(item.title)} onClick={() => onEdit(item)}>
        <Icon name="pencil" size={16} />
      </button>
      <button type="button" className="icon-button" aria-label={TEACHING_UI.remove(item.title)} title={TEACHING_UI.remove(item.title)} onClick={() => onDelete(item)}>
        <Icon name="trash-2" size={16} />
      </button>
    </div>
  );
}

function matchesTab(toolId, tab, item) {
  if (tab === 'all') return true;
  if (toolId === 'teaching.memos') return tab === 'done' ? item.done === true : item.done !== true;
  return item.status === tab;
}

export default function TeachingTools({ host }) {
  const toolId = host.pluginId;
  const tool = findTool(toolId);
  const data = host.data ?? { revision: 0, items: [] };
  const items = (Array.isArray(data.items) ? data.items : []).filter((item) => item && typeof item === 'object');
  const classes = Array.isArray(host.classes) ? host.classes : [];
  const [tab, setTab] = useState('all');
  const [search, setSearch] = useState('');
  const [classFilter, setClassFilter] = useState('');
  const [editor, setEditor] = useState(null);
  const [deleting, setDeleting] = useState(null);
  const [toggling, setToggling] = useState('');
  const [error, setError] = useState('');

  const editing = Boolean(editor || deleting || toggling);
  const { setEditing } = host;
  useEffect(() => {
    setEditing?.(editing);
  }, [editing, setEditing]);
  useEffect(() => () => setEditing?.(false), [setEditing]);

  const isCourse = toolId === 'teaching.timetable';
  const isPlan = toolId === 'teaching.plans';
  const canAdd = toolId === 'teaching.memos' || classes.length > 0;

  const openEditor = (item) => setEditor({ item: item ?? {}, revision: data.revision });
  const openDelete = (item) => setDeleting({ item, revision: data.revision });

  async function toggle(item) {
    if (toggling) return;
    setToggling(item.id);
    setError('');
    try {
      await host.change(data.revision, 'save', { ...item, done: !item.done });
    } catch (failure) {
      setError(message(failure));
    } finally {
      setToggling('');
    }
  }

  const clearFilters = () => {
    setSearch('');
    setTab('all');
    setClassFilter('');
  };

  // The plan filter: the teacher's classes and every class an item names, once per id.
  const filterClasses = [...classes];
  if (isPlan) {
    for (const item of items) {
      if (item.classId && !filterClasses.some((entry) => entry.id === item.classId)) {
        filterClasses.push({ id: item.classId, name: TEACHING_UI.leftClass(String(item.className ?? '')) });
      }
    }
  }

  const shown = items.filter(
    (item) =>
      matchesTab(toolId, tab, item) &&
      (!isPlan || !classFilter || item.classId === classFilter) &&
      (!search || `${item.title ?? ''}${item.content ?? ''}${item.className ?? ''}`.includes(search)),
  );
  const tabs = toolId === 'teaching.memos' ? TEACHING_UI.memoTabs : isPlan ? TEACHING_UI.planTabs : [];

  const addButton = (
    <Button type="button" variant="primary" icon="plus" disabled={!canAdd} onClick={() => openEditor()}>
      {TEACHING_UI.add[toolId]}
    </Button>
  );

  let body;
  if (!tool || !Object.hasOwn(TEACHING_UI.add, toolId)) {
    body = null;
  } else if ((isCourse || isPlan) && classes.length === 0 && items.length === 0) {
    body = <EmptyState icon="school" title={TEACHING_UI.noClassTitle} description={TEACHING_UI.noClassText} />;
  } else if (isCourse) {
    body = <Timetable items={items} classes={classes} canAdd={canAdd} onEdit={openEditor} onAdd={openEditor} />;
  } else if (shown.length === 0) {
    body =
      items.length > 0 ? (
        <EmptyState
          icon="search-x"
          title={TEACHING_UI.noMatch}
          description={TEACHING_UI.noMatchText}
          action={
            <Button type="button" onClick={clearFilters}>
              {TEACHING_UI.clearFilters}
            </Button>
          }
        />
      ) : (
        <EmptyState
          icon={tool.icon}
          title={isPlan ? TEACHING_UI.noPlans : TEACHING_UI.noMemos}
          description={isPlan ? TEACHING_UI.noPlansText : TEACHING_UI.noMemosText}
          action={addButton}
        />
      );
  } else {
    body = (
      <ul className="teaching-list">
        {shown.map((item) =>
          isPlan ? (
            <PlanRow key={item.id} item={item} classes={classes} onEdit={openEditor} onDelete={openDelete} />
          ) : (
            <MemoRow key={item.id} item={item} toggling={Boolean(toggling)} onToggle={toggle} onEdit={openEditor} onDelete={openDelete} />
          ),
        )}
      </ul>
    );
  }

  return (
    <div className="teaching-tools">
      <div className="teaching-toolbar">
        <Button type="button" variant="ghost" icon="arrow-left" onClick={host.close}>
          {TEACHING_UI.back}
        </Button>
        <h2>{tool?.name}</h2>
        {isCourse ? <span className="teaching-muted">{TEACHING_UI.lessons(items.length)}</span> : null}
        <span className="teaching-spacer" />
        {addButton}
      </div>
      {tabs.length > 0 ? (
        <div className="teaching-filters">
          <div className="tool-tabs" role="tablist">
            {tabs.map(([name, label]) => (
              <button
                key={name}
                type="button"
                role="tab"
                aria-selected={tab === name}
                className={['tool-tab', tab === name ? 'active' : ''].filter(Boolean).join(' ')}
                onClick={() => setTab(name)}
              >
                {`${label} ${items.filter((item) => matchesTab(toolId, name, item)).length}`}
              </button>
            ))}
          </div>
          {isPlan ? (
            <select aria-label={TEACHING_UI.classFilter} value={classFilter} onChange={(event) => setClassFilter(event.target.value)}>
              <option value="">{TEACHING_UI.allClasses}</option>
              {filterClasses.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.name}
                </option>
              ))}
            </select>
          ) : null}
          <input
            type="search"
            className="teaching-search"
            aria-label={TEACHING_UI.search(tool?.name ?? '')}
            placeholder={TEACHING_UI.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </div>
      ) : null}
      {error ? (
        <p className="tool-error" role="alert">
          <Icon name="circle-alert" size={16} />
          {error}
        </p>
      ) : null}
      {body}
      {editor ? (
        <Editor
          host={host}
          toolId={toolId}
          item={editor.item}
          revision={editor.revision}
          onClose={() => setEditor(null)}
          onDelete={() => {
            const item = editor.item;
            setEditor(null);
            openDelete(item);
          }}
        />
      ) : null}
      {deleting ? (
        <ConfirmDialog
          title={TEACHING_UI.deleteTitle}
          text={TEACHING_UI.deleteText(itemLabel(toolId, deleting.item))}
          confirmLabel={TEACHING_UI.deleteConfirm}
          onClose={() => setDeleting(null)}
          onConfirm={async () => {
            await host.change(deleting.revision, 'delete', { id: deleting.item.id });
            setDeleting(null);
          }}
        />
      ) : null}
    </div>
  );
}

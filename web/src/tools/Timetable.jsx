// The weekly timetable: a grid of weekdays by periods (at least eight rows, more when a course sits
// lower), one course per slot; an empty slot adds one there, a filled one opens it.
import { EmptyState } from '../kit/EmptyState.jsx';
import { Field } from '../kit/Field.jsx';
import { Icon } from '../kit/Icon.jsx';
import { LIMITS, localWeekday, WEEKDAYS } from './teaching.js';
import { ClassSubjectRow } from './TeachingEditor.jsx';
import { TeachingFrame } from './TeachingFrame.jsx';
import { classNameOf } from './teachingView.js';
import { TEACHING_SCREEN_TEXT, TIMETABLE_TEXT } from './texts.js';

const MIN_ROWS = 8;
const periodNumbers = (count) => Array.from({ length: count }, (_, i) => i + 1);

function CourseFields(props) {
  const { form, set, setNumber } = props;
  return (
    <>
      <ClassSubjectRow {...props} />
      <div className="teaching-row">
        <Field label={TIMETABLE_TEXT.day}>
          <select value={form.day} onChange={setNumber('day')}>
            {WEEKDAYS.map((name, index) => (
              <option key={name} value={index + 1}>
                {name}
              </option>
            ))}
          </select>
        </Field>
        <Field label={TIMETABLE_TEXT.period}>
          <select value={form.period} onChange={setNumber('period')}>
            {periodNumbers(LIMITS.periods).map((n) => (
              <option key={n} value={n}>
                {TIMETABLE_TEXT.periodRow(n)}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <Field label={TIMETABLE_TEXT.location}>
        <input
          type="text"
          value={form.location}
          placeholder={TIMETABLE_TEXT.locationPlaceholder}
          onChange={set('location', LIMITS.location)}
        />
      </Field>
      <p className="teaching-note">{TIMETABLE_TEXT.note}</p>
    </>
  );
}

const COURSE_KIND = Object.freeze({
  id: 'teaching.timetable',
  texts: TIMETABLE_TEXT,
  Fields: CourseFields,
  wide: true,
  deletable: true,
  deleteLabel: TIMETABLE_TEXT.deleteCourse,
  label: (item) => TIMETABLE_TEXT.courseLabel(WEEKDAYS[item.day - 1] ?? '', item.period, item.subject),
});

function Grid({ items, classes, canAdd, onEdit, onAdd }) {
  const rows = Math.max(MIN_ROWS, ...items.map((item) => (Number.isInteger(item.period) ? item.period : 0)));
  const today = localWeekday();
  const slot = (day, period) => items.find((item) => item.day === day && item.period === period);
  return (
    <div className="timetable-scroll">
      <table className="timetable">
        <caption>{TIMETABLE_TEXT.gridCaption}</caption>
        <thead>
          <tr>
            <th scope="col">{TIMETABLE_TEXT.periodHeader}</th>
            {WEEKDAYS.map((name, index) => (
              <th key={name} scope="col" className={index + 1 === today ? 'today' : undefined}>
                {name}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {periodNumbers(rows).map((period) => (
            <tr key={period}>
              <th scope="row">{TIMETABLE_TEXT.periodRow(period)}</th>
              {WEEKDAYS.map((name, index) => {
                const day = index + 1;
                const item = slot(day, period);
                return (
                  <td key={name} className={day === today ? 'today' : undefined}>
                    {item ? (
                      <button
                        type="button"
                        className="timetable-cell filled"
                        aria-label={TIMETABLE_TEXT.editCell(name, period, item.subject)}
                        onClick={() => onEdit(item)}
                      >
                        <strong>{item.subject}</strong>
                        <span>{classNameOf(item, classes)}</span>
                        <span className="timetable-location">{item.location || TIMETABLE_TEXT.noLocation}</span>
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="timetable-cell empty"
                        aria-label={TIMETABLE_TEXT.addCell(name, period)}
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

export function Timetable({ host, tool, data, items, classes }) {
  const canAdd = classes.length > 0;
  return (
    <TeachingFrame
      host={host}
      tool={tool}
      kind={COURSE_KIND}
      revision={data.revision}
      canAdd={canAdd}
      summary={TIMETABLE_TEXT.lessons(items.length)}
    >
      {({ openEditor }) =>
        classes.length === 0 && items.length === 0 ? (
          <EmptyState
            icon="school"
            title={TEACHING_SCREEN_TEXT.noClassTitle}
            description={TEACHING_SCREEN_TEXT.noClassText}
          />
        ) : (
          <Grid items={items} classes={classes} canAdd={canAdd} onEdit={openEditor} onAdd={openEditor} />
        )
      }
    </TeachingFrame>
  );
}

// The management tab "teachers": the teachers the unlocked screen fetched, each removable.
import { copyClassInfo } from '../../../client/copyClassInfo.js';
import { useActions } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { classInfoText } from './rules.js';
import { MANAGEMENT_TEXT } from './texts.js';

export function TeachersTab({ classroom, teachers, openDialog }) {
  const { notify } = useActions();
  const share = classInfoText(classroom, MANAGEMENT_TEXT.askJoinPassword);
  return (
    <div className="management-tab-body">
      <div className="management-teachers-head">
        <span>
          {MANAGEMENT_TEXT.teacherCountBefore}
          {teachers.length}
          {MANAGEMENT_TEXT.teacherCountAfter}
        </span>
        <Button type="button" icon="copy" onClick={() => copyClassInfo(share, notify)}>
          {MANAGEMENT_TEXT.copyClassInfo}
        </Button>
      </div>
      {teachers.length === 0 ? (
        <div className="management-teachers-empty">
          <Icon name="users" size={32} />
          <strong>{MANAGEMENT_TEXT.noTeachersTitle}</strong>
          <p>{MANAGEMENT_TEXT.noTeachersText}</p>
        </div>
      ) : (
        <table className="management-teachers">
          <thead>
            <tr>
              {MANAGEMENT_TEXT.columns.map((column) => (
                <th key={column} scope="col">
                  {column}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {teachers.map((teacher, index) => (
              <tr key={teacher.id || index}>
                <td>
                  <span className={`management-avatar avatar-${index % 3}`} aria-hidden="true">
                    {Array.from(teacher.name)[0] ?? ''}
                  </span>
                  <span className="management-teacher-name">{teacher.name}</span>
                </td>
                <td>{teacher.subject}</td>
                <td>{MANAGEMENT_TEXT.role}</td>
                <td>
                  <Button type="button" variant="ghost" onClick={() => openDialog('remove', teacher)}>
                    {MANAGEMENT_TEXT.remove}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

import { list } from '../client/values.js';
import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { useSession, useWorkspace } from './context.js';
import { FRAME_TEXTS, IDENTITY_TEXTS } from './texts.js';

const profileOf = (workspace) => workspace.profile;
const classesOf = (workspace) => workspace.classes;
const classroomOf = (workspace) => workspace.classroom;

/** Who this device is: the teacher with the number of joined classes, or the bound classroom. */
export function IdentityDialog({ onClose }) {
  const { mode } = useSession();
  const profile = useWorkspace(profileOf);
  const classes = useWorkspace(classesOf);
  const classroom = useWorkspace(classroomOf);
  const teacher = mode === 'teacher';
  const classCount = list(classes).length;
  return (
    <Modal
      title={teacher ? IDENTITY_TEXTS.teacherTitle : IDENTITY_TEXTS.classroomTitle}
      onClose={onClose}
      footer={
        <Button variant="primary" type="button" onClick={onClose}>
          {FRAME_TEXTS.understood}
        </Button>
      }
    >
      <div className="identity-card">
        <Icon name={teacher ? 'user-round' : 'monitor-check'} size={40} className="identity-card-icon" />
        <div>
          <h3>{teacher ? (profile?.name ?? '') : classroom?.name || FRAME_TEXTS.unboundClass}</h3>
          <p>
            {teacher
              ? `${profile?.subject ?? ''}${IDENTITY_TEXTS.teacherOf}${classCount}${IDENTITY_TEXTS.classes}`
              : `${IDENTITY_TEXTS.classNumber}${classroom?.number ?? ''}${IDENTITY_TEXTS.boundDevice}`}
          </p>
        </div>
      </div>
      {teacher ? null : <p className="identity-note">{IDENTITY_TEXTS.classroomNote}</p>}
    </Modal>
  );
}

// The opening of the class-scoped teacher screens (courseware, roster, calls): the class the screen shows,
// and what it shows while the teacher has no class.
import { shownClass } from '../../client/selection.js';
import { useActions, useWorkspace } from '../../frame/context.js';
import { Button } from '../../kit/Button.jsx';
import { EmptyState } from '../../kit/EmptyState.jsx';
import { TEACHER_TEXT } from './texts.js';

/** The class the screen shows: the active class, else the first one; null while the teacher has none. */
export function useShownClass() {
  const classes = useWorkspace((workspace) => workspace.classes);
  const activeClassId = useWorkspace((workspace) => workspace.activeClassId);
  return shownClass(classes, activeClassId);
}

/** Without a class: a line on what joining gives, and the button that opens the join dialog. Each screen
 *  keeps its own icon, texts and frame class. */
export function NoClassYet({ className, icon, title, description, children }) {
  const { showModal } = useActions();
  return (
    <section className={className}>
      <EmptyState
        icon={icon}
        title={title}
        description={description}
        action={
          <Button type="button" variant="primary" icon="plus" onClick={() => showModal('join')}>
            {TEACHER_TEXT.joinClass}
          </Button>
        }
      />
      {children}
    </section>
  );
}

// What a class-scoped teacher screen shows while the teacher has no class: a line on what joining gives,
// and the button that opens the join dialog. Each screen keeps its own icon, texts and frame class.
import { useActions } from '../../frame/context.js';
import { Button } from '../../kit/Button.jsx';
import { EmptyState } from '../../kit/EmptyState.jsx';
import { TEACHER_TEXT } from './texts.js';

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

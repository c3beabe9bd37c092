// The three personal teaching tools (timetable, memos, plans), one module for the loader table: the host's
// pluginId chooses the tool. Every change goes to the host with the revision the view was based on; the
// rules live in teaching.js.
import { list } from '../client/values.js';
import { Button } from '../kit/Button.jsx';
import { findTool } from './catalogue.js';
import { Memos } from './Memos.jsx';
import { Plans } from './Plans.jsx';
import { itemsOf } from './teachingView.js';
import { TEACHING_SCREEN_TEXT } from './texts.js';
import { Timetable } from './Timetable.jsx';

const TOOLS = Object.freeze({
  'teaching.timetable': Timetable,
  'teaching.memos': Memos,
  'teaching.plans': Plans,
});

export default function TeachingTools({ host }) {
  const tool = findTool(host.pluginId);
  const Tool = Object.hasOwn(TOOLS, host.pluginId) ? TOOLS[host.pluginId] : null;
  if (!tool || !Tool) {
    return (
      <div className="teaching-tools">
        <div className="teaching-toolbar">
          <Button type="button" variant="ghost" icon="arrow-left" onClick={host.close}>
            {TEACHING_SCREEN_TEXT.back}
          </Button>
        </div>
      </div>
    );
  }
  const data = host.data ?? { revision: 0, items: [] };
  const classes = list(host.classes);
  // Keyed by tool, so switching tools never carries one tool's filters or dialogs into another.
  return <Tool key={tool.id} host={host} tool={tool} data={data} items={itemsOf(data)} classes={classes} />;
}

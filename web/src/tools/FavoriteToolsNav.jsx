// The pinned tools in the sidebar, in pinning order; choosing one opens it in the tool centre.
import { list } from '../client/values.js';
import { useActions, useAreas, useSession } from '../frame/context.js';
import { cx } from '../kit/cx.js';
import { Icon } from '../kit/Icon.jsx';
import { findTool } from './catalogue.js';
import { MAX_FAVORITES } from './registry.js';
import { CENTRE_TEXT } from './texts.js';

export function FavoriteToolsNav() {
  const { plugins } = useAreas();
  const { view, activeTool } = useSession();
  const { setActiveTool, setView } = useActions();
  const tools = list(plugins?.favorites).map(findTool).filter(Boolean);
  if (tools.length === 0) return null;
  const open = (id) => {
    setActiveTool(id);
    setView('tools');
  };
  return (
    <div className="favorite-tools" role="group" aria-label={CENTRE_TEXT.favoritesTab}>
      <div className="nav-label">{`${CENTRE_TEXT.favoritesNav}${tools.length}/${MAX_FAVORITES}`}</div>
      {tools.map((tool) => {
        const selected = view === 'tools' && activeTool === tool.id;
        return (
          <button
            key={tool.id}
            type="button"
            className={cx('nav-item', 'favorite-tool', selected && 'active')}
            aria-current={selected ? 'page' : undefined}
            title={tool.name}
            onClick={() => open(tool.id)}
          >
            <Icon name={tool.icon} size={18} />
            <span className="nav-item-label">{tool.name}</span>
          </button>
        );
      })}
    </div>
  );
}

export default FavoriteToolsNav;

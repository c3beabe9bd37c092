// The management tab "storage": the space the cached courseware takes and the local cache limit.
import { writeCacheLimit } from '../../../client/cacheLimit.js';
import { list } from '../../../client/values.js';
import { useActions, useWorkspace } from '../../../frame/context.js';
import { Button } from '../../../kit/Button.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { ManagementNote, ManagementRow } from './ManagementRow.jsx';
import { checkCacheLimit, classroomLimitGB, formatUsedSpace, usedPercent, usedSpaceMB } from './rules.js';
import { MANAGEMENT_TEXT } from './texts.js';

export function StorageTab({ classroom, patch, limitInput, setLimitInput }) {
  const entries = list(useWorkspace((workspace) => workspace.cacheEntries));
  const { notify } = useActions();
  const used = usedSpaceMB(entries);
  const limit = classroomLimitGB(classroom);

  function saveLimit(event) {
    event.preventDefault();
    const checked = checkCacheLimit(limitInput, used);
    if (checked.error === 'invalid') {
      notify(MANAGEMENT_TEXT.limitInvalid);
      return;
    }
    if (checked.error === 'belowUsed') {
      notify(MANAGEMENT_TEXT.limitBelowUsed);
      return;
    }
    patch({ cacheLimit: checked.value });
    writeCacheLimit(checked.value);
    notify(MANAGEMENT_TEXT.limitSaved);
  }

  return (
    <div className="management-tab-body">
      <div className="management-usage">
        <Icon name="hard-drive" size={22} />
        <div>
          <strong>{MANAGEMENT_TEXT.usedTitle}</strong>
          <p className="management-usage-line">
            {formatUsedSpace(used)}
            {MANAGEMENT_TEXT.usedOfLimit}
            {limit}
            {MANAGEMENT_TEXT.limitUnit}
          </p>
          <p className="management-usage-count">
            {entries.length}
            {MANAGEMENT_TEXT.localCopies}
          </p>
        </div>
      </div>
      <div className="management-bar" role="presentation">
        <span style={{ width: `${usedPercent(used, limit)}%` }} />
      </div>
      <form className="management-row" onSubmit={saveLimit} noValidate>
        <div className="management-row-text">
          <strong>{MANAGEMENT_TEXT.limitTitle}</strong>
          <span>{MANAGEMENT_TEXT.limitHint}</span>
        </div>
        <div className="management-row-value management-limit">
          <input
            type="number"
            aria-label={MANAGEMENT_TEXT.limitTitle}
            min={1}
            max={200}
            step="any"
            value={limitInput}
            onChange={(event) => setLimitInput(event.target.value)}
          />
          <span>{MANAGEMENT_TEXT.gigabytes}</span>
          <Button type="submit">{MANAGEMENT_TEXT.save}</Button>
        </div>
      </form>
      <ManagementNote>{MANAGEMENT_TEXT.pruneNote}</ManagementNote>
      <ManagementRow title={MANAGEMENT_TEXT.locationTitle} hint={MANAGEMENT_TEXT.locationText} icon="folder" />
    </div>
  );
}

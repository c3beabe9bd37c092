// The versions of one courseware. Only the owner's courseware is looked up at the service.
import './courseware.css';

import { useEffect, useState } from 'react';

import { failureMessage } from '../../../client/errors.js';
import { formatIsoMinute, versionLabel, versionNumber } from '../../../client/format.js';
import { finiteNumber, formatBytes } from '../../../client/records.js';
import { isOwnCourseware } from '../../../client/selection.js';
import { list, text } from '../../../client/values.js';
import { useActions, useServices, useWorkspace } from '../../../frame/context.js';
import { Alert } from '../../../kit/Alert.jsx';
import { Button } from '../../../kit/Button.jsx';
import { DownloadStatusBadge } from '../../../kit/DownloadStatusBadge.jsx';
import { Icon } from '../../../kit/Icon.jsx';
import { Modal } from '../../../kit/Modal.jsx';
import { coursewareIdOf } from './rules.js';
import { COURSEWARE_TEXT } from './texts.js';

/** The answer's versions other than the current one, in the answer's order. */
export function historyVersions(answer, item) {
  const current = versionNumber(item.version);
  return list(answer?.courseware?.versions)
    .filter((version) => version && typeof version === 'object' && finiteNumber(version.number) !== current)
    .map((version) => ({
      number: finiteNumber(version.number),
      uploadedAt: text(version.uploadedAt),
      teacher: item.teacher,
      size: formatBytes(version.sizeBytes),
    }));
}

export function VersionHistoryDialog({ payload, onClose }) {
  const { api } = useServices();
  const { showModal } = useActions();
  const files = useWorkspace((workspace) => workspace.files);
  const profile = useWorkspace((workspace) => workspace.profile);
  const given = payload && typeof payload === 'object' ? payload : {};
  const item = list(files).find((entry) => entry.id === given.id) ?? given;
  const own = isOwnCourseware(item, profile);
  const coursewareId = coursewareIdOf(item);
  // The look-up depends on these two of the item only, not on a new item object per render.
  const { version: itemVersion, teacher: itemTeacher } = item;
  // The look-up of the moment is known by its key; the last answer stays until the next one comes, and
  // its failure counts only for the look-up it answered.
  const lookup = own ? [coursewareId, itemVersion, itemTeacher].join('\u0000') : '';
  const [answer, setAnswer] = useState({ lookup: '', versions: [], error: '' });

  useEffect(() => {
    if (!own) return undefined;
    let live = true;
    api.coursewareDetails(coursewareId).then(
      (details) => {
        if (live)
          setAnswer({
            lookup,
            versions: historyVersions(details, { version: itemVersion, teacher: itemTeacher }),
            error: '',
          });
      },
      (failure) => {
        if (live)
          setAnswer((last) => ({
            lookup,
            versions: last.versions,
            error: failureMessage(failure, COURSEWARE_TEXT.versionsFailed),
          }));
      },
    );
    return () => {
      live = false;
    };
  }, [api, own, coursewareId, itemVersion, itemTeacher, lookup]);

  const answered = own && answer.lookup === lookup;
  const loading = own && !answered;
  const error = answered ? answer.error : '';
  const { versions } = answer;

  return (
    <Modal
      title={COURSEWARE_TEXT.versionsTitle}
      subtitle={item.title}
      onClose={onClose}
      footer={
        <>
          <Button type="button" onClick={onClose}>
            {COURSEWARE_TEXT.close}
          </Button>
          {own ? (
            <Button type="button" variant="primary" icon="upload" onClick={() => showModal('upload', item)}>
              {COURSEWARE_TEXT.update}
            </Button>
          ) : null}
        </>
      }
    >
      <div className="version-current">
        <Icon name="file-check-2" size={22} />
        <div>
          <strong>{versionLabel(item.version)}</strong> <small>{COURSEWARE_TEXT.currentVersion}</small>
          <p className="courseware-small">
            {[formatIsoMinute(item.uploadedAt), item.teacher, item.size].join(COURSEWARE_TEXT.separator)}
          </p>
        </div>
        <DownloadStatusBadge status={item.status} progress={item.progress} />
      </div>
      <h3 className="version-heading">{COURSEWARE_TEXT.historyPrefix + versions.length}</h3>
      {loading ? <p className="courseware-small">{COURSEWARE_TEXT.versionsLoading}</p> : null}
      {error ? <Alert>{error}</Alert> : null}
      {!loading && !error && versions.length === 0 ? (
        <p className="courseware-small">{COURSEWARE_TEXT.noHistory}</p>
      ) : null}
      {versions.length > 0 ? (
        <ul className="version-list">
          {versions.map((version) => (
            <li key={`${version.number}-${version.uploadedAt}`}>
              <strong>{versionLabel(version.number)}</strong>
              <span>{`${formatIsoMinute(version.uploadedAt)}${COURSEWARE_TEXT.separator}${version.teacher}`}</span>
              <span>{version.size}</span>
            </li>
          ))}
        </ul>
      ) : null}
      <p className="courseware-small">{COURSEWARE_TEXT.versionsNote}</p>
    </Modal>
  );
}

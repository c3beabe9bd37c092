// A tool's details and its operations: install, enable, disable, uninstall and clearing its data. On the
// classroom computer every operation asks for the admin password, which is sent once and then forgotten.
import { useState } from 'react';

import { failureMessage } from '../client/errors.js';
import { failureText } from '../client/values.js';
import { useActions, useAreas, useSession } from '../frame/context.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { Field } from '../kit/Field.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { PasswordInput } from '../kit/PasswordInput.jsx';
import { useAction } from '../kit/useAction.js';
import { exportPluginPackage, findTool, PERMISSION_TEXTS } from './catalogue.js';
import { loadToolModule } from './loaders.js';
import { savePluginPackage } from './packageFile.js';
import { ownEntry } from './registry.js';
import { DETAILS_TEXT, OPERATION_LABELS } from './texts.js';

const DANGER = new Set(['clear', 'uninstall', 'disable']);

// The icon beside each permission in the details list.
const PERMISSION_ICONS = Object.freeze({
  'roster.read': 'users-round',
  'activity.write': 'history',
  'speech.request': 'volume-2',
  'classes.read': 'school',
  'personal.write': 'notebook-pen',
});

function operationText(operation, role, tool) {
  switch (operation) {
    case 'install':
      return role === 'classroom' ? DETAILS_TEXT.installClassroom : DETAILS_TEXT.installTeacher;
    case 'enable':
      return DETAILS_TEXT.enable;
    case 'disable':
      return DETAILS_TEXT.disable;
    case 'uninstall':
      return DETAILS_TEXT.uninstall;
    case 'clear':
      return role === 'classroom' ? DETAILS_TEXT.clearClassroom : DETAILS_TEXT.clearTeacher(tool.name);
    default:
      return tool.description;
  }
}

function Permissions({ tool }) {
  return (
    <div className="plugin-permissions">
      <h3>{DETAILS_TEXT.permissionsHeading}</h3>
      <ul>
        {(tool.permissions ?? []).map((permission) => {
          const text = Object.hasOwn(PERMISSION_TEXTS, permission) ? PERMISSION_TEXTS[permission] : null;
          if (!text) return null;
          return (
            <li key={permission}>
              <Icon name={PERMISSION_ICONS[permission]} size={18} />
              <div>
                <strong>{text.title}</strong>
                <p>{text.explanation}</p>
              </div>
            </li>
          );
        })}
      </ul>
      <p className="plugin-note">{DETAILS_TEXT.builtInNote}</p>
    </div>
  );
}

const labelOf = (operation) =>
  operation === 'details' ? DETAILS_TEXT.details : (OPERATION_LABELS[operation] ?? operation);

export function PluginDetailsDialog({ dialog, onClose, onChange, onInstalled }) {
  const tool = findTool(dialog?.id);
  const { mode: role } = useSession();
  const { plugins } = useAreas();
  const { notify } = useActions();
  const operation = dialog?.operation ?? 'details';
  const [password, setPassword] = useState('');
  const [confirmName, setConfirmName] = useState('');
  // One operation at a time; the password is used for that one only.
  const action = useAction(async (secret) => {
    const label = labelOf(operation);
    try {
      if (operation === 'install') {
        // A tool whose module cannot be loaded is not installed.
        await loadToolModule(tool.id, role);
        await plugins.manage(tool.id, 'install', secret, dialog.manifest ?? exportPluginPackage(tool.id));
        notify(DETAILS_TEXT.installed(tool.name));
        onInstalled?.();
      } else if (operation === 'clear') {
        await plugins.clearData(tool.id, secret);
        notify(DETAILS_TEXT.succeeded(label));
      } else {
        await plugins.manage(tool.id, operation, secret, dialog.manifest);
        notify(operation === 'uninstall' ? DETAILS_TEXT.uninstalled : DETAILS_TEXT.succeeded(label));
      }
      onClose?.();
    } finally {
      setPassword('');
    }
  }, failureMessage);
  if (!tool) return null;

  const running = action.busy;
  const installed = ownEntry(plugins.installed, tool.id);
  const isDetails = operation === 'details';
  const label = labelOf(operation);
  const nameConfirmed = operation !== 'clear' || confirmName === tool.name;

  const switchTo = (next) => {
    action.reset();
    setPassword('');
    setConfirmName('');
    onChange?.(next);
  };

  function run() {
    if (running || isDetails) return;
    if (operation === 'clear' && confirmName !== tool.name) {
      action.setError(DETAILS_TEXT.confirmNameWrong);
      return;
    }
    action.run(password);
  }

  const exportPackage = () => {
    try {
      savePluginPackage(tool.id);
    } catch (failure) {
      action.setError(failureText(failure));
    }
  };

  const footer = isDetails ? (
    <>
      <Button type="button" icon="download" onClick={exportPackage}>
        {DETAILS_TEXT.savePackage}
      </Button>
      {installed ? (
        <Button type="button" variant="primary" onClick={onClose}>
          {DETAILS_TEXT.done}
        </Button>
      ) : (
        <Button type="button" variant="primary" onClick={() => switchTo('install')}>
          {OPERATION_LABELS.install}
        </Button>
      )}
    </>
  ) : (
    <>
      <Button type="button" onClick={onClose} disabled={running}>
        {DETAILS_TEXT.cancel}
      </Button>
      <Button
        type="button"
        variant={DANGER.has(operation) ? 'danger' : 'primary'}
        loading={running}
        disabled={!nameConfirmed}
        onClick={run}
      >
        {running ? DETAILS_TEXT.running : label}
      </Button>
    </>
  );

  const onPasswordKeyDown = (event) => {
    if (event.key !== 'Enter' || event.nativeEvent?.isComposing) return;
    event.preventDefault();
    // A wrong confirmation name is reported by the run itself.
    run();
  };

  return (
    <Modal
      title={`${tool.name} · ${label}`}
      subtitle={dialog.source || DETAILS_TEXT.official(tool.version, role)}
      onClose={running ? undefined : onClose}
      footer={footer}
      className="plugin-dialog"
    >
      <p className="plugin-dialog-text">{operationText(operation, role, tool)}</p>
      {isDetails || operation === 'install' ? <Permissions tool={tool} /> : null}
      {isDetails && installed ? (
        <div className="plugin-manage">
          <Button type="button" onClick={() => switchTo(installed.enabled ? 'disable' : 'enable')}>
            {installed.enabled ? OPERATION_LABELS.disable : OPERATION_LABELS.enable}
          </Button>
          <Button type="button" onClick={() => switchTo('uninstall')}>
            {OPERATION_LABELS.uninstall}
          </Button>
          <button type="button" className="link-button" onClick={() => switchTo('clear')}>
            {DETAILS_TEXT.clearLink}
          </button>
        </div>
      ) : null}
      {operation === 'clear' ? (
        <Field label={DETAILS_TEXT.confirmName(tool.name)}>
          <input
            type="text"
            value={confirmName}
            autoComplete="off"
            disabled={running}
            onChange={(event) => setConfirmName(event.target.value)}
          />
        </Field>
      ) : null}
      {!isDetails && role === 'classroom' ? (
        <>
          <Field label={DETAILS_TEXT.password}>
            <PasswordInput
              value={password}
              placeholder={DETAILS_TEXT.passwordPlaceholder}
              autoComplete="off"
              disabled={running}
              onChange={(event) => setPassword(event.target.value)}
              onKeyDown={onPasswordKeyDown}
            />
          </Field>
          <p className="plugin-note">{DETAILS_TEXT.passwordNote}</p>
        </>
      ) : null}
      {action.error ? <Alert className="tool-alert">{action.error}</Alert> : null}
    </Modal>
  );
}

export default PluginDetailsDialog;

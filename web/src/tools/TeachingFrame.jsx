// The frame every teaching tool draws in: the tool row (back, name, the add button), the tool's filters,
// its body, and the item editor and delete confirmation it opens. While one of them is open, or `busy`,
// the host is told the teacher is editing.
import './teaching.css';

import { useEffect, useState } from 'react';

import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { ConfirmDialog } from '../kit/ConfirmDialog.jsx';
import { TeachingEditor } from './TeachingEditor.jsx';
import { TEACHING_SCREEN_TEXT } from './texts.js';

/**
 * `kind` is the tool's editor description (see TeachingEditor) plus `label(item)`, the item's name in the
 * delete confirmation. `children({ openEditor, openDelete, addButton })` draws the body.
 */
export function TeachingFrame({
  host,
  tool,
  kind,
  revision,
  canAdd,
  busy = false,
  error = '',
  summary = null,
  filters = null,
  children,
}) {
  const [editor, setEditor] = useState(null);
  const [deleting, setDeleting] = useState(null);

  const editing = Boolean(editor || deleting || busy);
  const { setEditing } = host;
  useEffect(() => {
    setEditing?.(editing);
  }, [editing, setEditing]);
  useEffect(() => () => setEditing?.(false), [setEditing]);

  const openEditor = (item) => setEditor({ item: item ?? {}, revision });
  const openDelete = (item) => setDeleting({ item, revision });

  const addButton = (
    <Button type="button" variant="primary" icon="plus" disabled={!canAdd} onClick={() => openEditor()}>
      {kind.texts.add}
    </Button>
  );

  return (
    <div className="teaching-tools">
      <div className="teaching-toolbar">
        <Button type="button" variant="ghost" icon="arrow-left" onClick={host.close}>
          {TEACHING_SCREEN_TEXT.back}
        </Button>
        <h2>{tool?.name}</h2>
        {summary ? <span className="teaching-muted">{summary}</span> : null}
        <span className="teaching-spacer" />
        {addButton}
      </div>
      {filters}
      {error ? <Alert className="tool-alert">{error}</Alert> : null}
      {children({ openEditor, openDelete, addButton })}
      {editor ? (
        <TeachingEditor
          host={host}
          kind={kind}
          item={editor.item}
          revision={editor.revision}
          onClose={() => setEditor(null)}
          onDelete={() => {
            const item = editor.item;
            setEditor(null);
            openDelete(item);
          }}
        />
      ) : null}
      {deleting ? (
        <ConfirmDialog
          title={TEACHING_SCREEN_TEXT.deleteTitle}
          text={TEACHING_SCREEN_TEXT.deleteText(kind.label(deleting.item))}
          confirmLabel={TEACHING_SCREEN_TEXT.deleteConfirm}
          onClose={() => setDeleting(null)}
          onConfirm={async () => {
            await host.change(deleting.revision, 'delete', { id: deleting.item.id });
            setDeleting(null);
          }}
        />
      ) : null}
    </div>
  );
}

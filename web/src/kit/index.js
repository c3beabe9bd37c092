// The interface kit: the small controls every screen, dialog and tool module draws with.
export { Icon, ICON_REGISTRY, resolveIcon } from './Icon.jsx';
export { Button } from './Button.jsx';
export { Modal } from './Modal.jsx';
export { useFocusTrap } from './useFocusTrap.js';
export { Field } from './Field.jsx';
export { DateInput } from './DateInput.jsx';
export { PasswordInput } from './PasswordInput.jsx';
export { DownloadStatusBadge, DOWNLOAD_STATUS_BADGES, downloadStatusText } from './DownloadStatusBadge.jsx';
export { EmptyState } from './EmptyState.jsx';
export { CoursewareThumbnail, THUMBNAIL_COLOURS, thumbnailTheme } from './CoursewareThumbnail.jsx';
export { useNow } from './useNow.js';
export { TypedConfirmDialog } from './TypedConfirmDialog.jsx';
export { ConfirmDialog } from './ConfirmDialog.jsx';
export { useFormKey } from './useFormKey.js';
export { Alert } from './Alert.jsx';
export { useAction } from './useAction.js';
export { cx } from './cx.js';
export { SecretPanel } from './SecretPanel.jsx';

// The class's texts: the share text for its teachers, and the files a classroom saves for its
// administrators (each one's name and text), built from the class record. Saving is the caller's
// (`downloadTextFile`, which adds the byte-order mark).
import { CLASS_FILE_TEXTS } from './texts.js';
import { text } from './values.js';

/** A class name as the start of a file name: path separators, reserved and control characters become "_", leading dots go. */
export function classFileStem(name) {
  return (
    text(name)
      // eslint-disable-next-line no-control-regex
      .replace(/[/\\:*?"<>|\u0000-\u001f\u007f]/g, '_')
      .replace(/^\.+/, '')
  );
}

function classLines(classroom) {
  return [CLASS_FILE_TEXTS.classLine + text(classroom?.name), CLASS_FILE_TEXTS.numberLine + text(classroom?.number)];
}

/** What the class's teachers need, four lines. */
export function classShareText(classroom) {
  return [
    ...classLines(classroom),
    CLASS_FILE_TEXTS.joinPasswordLine + text(classroom?.joinPassword),
    CLASS_FILE_TEXTS.shareHint,
  ].join('\n');
}

/**
 * The class recovery file of the setup's success step: six lines, the fifth empty, with the class's own
 * recovery code. → { name, text }
 */
export function classRecoveryFile(classroom) {
  return {
    name: classFileStem(classroom?.name) + CLASS_FILE_TEXTS.recoverySuffix,
    text: [
      CLASS_FILE_TEXTS.recoveryHeading,
      ...classLines(classroom),
      CLASS_FILE_TEXTS.recoveryCodeLine + text(classroom?.recoveryCode),
      '',
      CLASS_FILE_TEXTS.recoveryAdvice,
    ].join('\n'),
  };
}

/** The recovery-code file of the management screen, for a code it revealed: four lines. → { name, text } */
export function recoveryCodeFile(classroom, code) {
  return {
    name: classFileStem(classroom?.name) + CLASS_FILE_TEXTS.codeSuffix,
    text: [...classLines(classroom), CLASS_FILE_TEXTS.codeLine + text(code), CLASS_FILE_TEXTS.codeWarning].join('\n'),
  };
}

/** The migration file of the management screen: the class, its code, an empty line and how to move. → { name, text } */
export function migrationFile(classroom, code) {
  return {
    name: classFileStem(classroom?.name) + CLASS_FILE_TEXTS.migrateSuffix,
    text: [
      ...classLines(classroom),
      CLASS_FILE_TEXTS.codeLine + text(code),
      '',
      CLASS_FILE_TEXTS.migrateHowTo,
      CLASS_FILE_TEXTS.migrateKeep,
    ].join('\n'),
  };
}

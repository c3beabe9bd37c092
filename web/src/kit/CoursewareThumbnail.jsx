// The card art of a courseware: colours and a faint line drawing by theme, the book line, title and footer.
import { cx } from './cx.js';
import { KIT_TEXT } from './texts.js';

/** Background and ink per theme; a theme without its own colours uses math's. */
export const THUMBNAIL_COLOURS = Object.freeze({
  math: Object.freeze({ background: '#e9efdf', ink: '#425e3c' }),
  chinese: Object.freeze({ background: '#eeeade', ink: '#645b40' }),
  english: Object.freeze({ background: '#e2ecec', ink: '#446e70' }),
  physics: Object.freeze({ background: '#e5e9ee', ink: '#5b7182' }),
  biology: Object.freeze({ background: '#e7ecdc', ink: '#5b764b' }),
  chemistry: Object.freeze({ background: '#eae6dd', ink: '#806e4c' }),
  geography: Object.freeze({ background: '#e1ebeb', ink: '#4f7770' }),
  history: Object.freeze({ background: '#eee5dd', ink: '#8c6c4c' }),
});

/**
 * The theme a courseware is drawn in: its own `theme`, which every courseware record carries from its
 * subject (client/records.js `subjectTheme`, the one table of subject to theme); "default" without one.
 */
export function thumbnailTheme(file) {
  const own = typeof file?.theme === 'string' ? file.theme : '';
  return own || 'default';
}

function LineArt({ theme }) {
  let drawing;
  if (theme === 'math') {
    drawing = (
      <>
        <ellipse cx="58" cy="60" rx="36" ry="28" />
        <ellipse cx="92" cy="60" rx="36" ry="28" />
        <text x="38" y="65">
          A
        </text>
        <text x="104" y="65">
          B
        </text>
        <text x="70" y="65">
          ∩
        </text>
      </>
    );
  } else if (theme === 'chinese') {
    drawing = (
      <>
        <circle cx="112" cy="34" r="12" />
        <path d="M8 102 L46 52 L70 80 L94 46 L142 102 Z" />
      </>
    );
  } else if (theme === 'english') {
    drawing = (
      <>
        <path d="M75 34 C60 26 38 26 20 32 V96 C38 90 60 90 75 98 Z" />
        <path d="M75 34 C90 26 112 26 130 32 V96 C112 90 90 90 75 98 Z" />
        <path d="M75 34 V98" />
      </>
    );
  } else {
    drawing = (
      <>
        <circle cx="75" cy="60" r="40" />
        <ellipse cx="75" cy="60" rx="40" ry="14" transform="rotate(40 75 60)" />
        <ellipse cx="75" cy="60" rx="40" ry="14" transform="rotate(-40 75 60)" />
        <circle cx="75" cy="60" r="5" className="thumbnail-nucleus" />
      </>
    );
  }
  return (
    <svg className="thumbnail-art" viewBox="0 0 150 120" aria-hidden="true" focusable="false">
      {drawing}
    </svg>
  );
}

export function CoursewareThumbnail({ file, large = false, className = '', ...rest }) {
  const theme = thumbnailTheme(file);
  const colours = Object.hasOwn(THUMBNAIL_COLOURS, theme) ? THUMBNAIL_COLOURS[theme] : THUMBNAIL_COLOURS.math;
  const subject = String(file?.subject ?? '');
  const version = Number(file?.version);
  const classes = cx('courseware-thumbnail', `theme-${theme}`, large && 'thumbnail-large', className);
  return (
    <div {...rest} className={classes} style={{ backgroundColor: colours.background, color: colours.ink }}>
      <LineArt theme={theme} />
      <div className="thumbnail-top">
        {subject === '英语' ? KIT_TEXT.thumbnailEnglishLine : KIT_TEXT.thumbnailTextbookPrefix + subject}
      </div>
      <div className="thumbnail-title">{file?.title ?? ''}</div>
      <div className="thumbnail-subtitle">{file?.subtitle || KIT_TEXT.thumbnailSubtitle}</div>
      <div className="thumbnail-footer">{`${subject} · ${file?.teacher ?? ''}`}</div>
      <div className="thumbnail-corner">
        {version > 1 ? KIT_TEXT.thumbnailVersionPrefix + file.version : KIT_TEXT.thumbnailKind}
      </div>
    </div>
  );
}

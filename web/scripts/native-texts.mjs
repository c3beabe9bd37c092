// The native failure texts the page tells failures apart by, read at build time from the native side's own
// texts table (src/download/texts.h) and handed to the page as one generated module, as the configuration
// record of context/ is: the page holds no copy of a native sentence, so rewording one on the native side
// rewords it on the page too. A constant the page needs that the table no longer defines as plain string
// literals stops the build.
//
//   import { NATIVE_TEXTS } from 'virtual:vellora-native-texts';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const NATIVE_TEXTS_MODULE = 'virtual:vellora-native-texts';
/** The native download and cache texts table (its path, from this file's place in the tree). */
export function downloadTextsHeader() {
  return fileURLToPath(new URL('../../src/download/texts.h', import.meta.url));
}

// The page's names for the constants it needs, by their names in the native table.
export const PAGE_TEXTS = {
  // The download failures that the network or the service's state caused: retried without the user.
  connectFailed: 'kConnectFailed',
  streamBroken: 'kStreamBroken',
  alreadyDownloading: 'kAlreadyDownloading',
  // "课件服务器返回错误（HTTP " + status + "）。"
  serverStatusBefore: 'kServerStatusBefore',
  serverStatusAfter: 'kServerStatusAfter',
  // Opening a cached courseware: no program for it, or a file that is gone and should be downloaded again.
  noPresentationProgram: 'kNoPresentationProgram',
  fileMissing: 'kFileMissing',
  folderMissing: 'kFolderMissing',
  outsideCache: 'kOutsideCache',
};

const DECLARATION = /inline\s+constexpr\s+std::string_view\s+/g;
const DEFINITION = /inline\s+constexpr\s+std::string_view\s+(k\w+)\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);/g;
const LITERAL = /"((?:[^"\\\n]|\\.)*)"/g;
const ESCAPES = { '\\"': '"', '\\\\': '\\', '\\n': '\n', '\\t': '\t' };

function literalText(body, name) {
  return body.replace(/\\./g, (escape) => {
    if (!(escape in ESCAPES)) throw new Error(`native text ${name}: escape ${escape} is not read here`);
    return ESCAPES[escape];
  });
}

/** Every text of a native texts table: Map of constant name → text (adjacent literals joined). */
export function readNativeTexts(source) {
  const code = source.replace(/^\s*\/\/[^\n]*$/gm, '');
  const texts = new Map();
  for (const [, name, literals] of code.matchAll(DEFINITION)) {
    if (texts.has(name)) throw new Error(`native text ${name} is defined twice`);
    texts.set(name, [...literals.matchAll(LITERAL)].map(([, body]) => literalText(body, name)).join(''));
  }
  const declared = [...code.matchAll(DECLARATION)].length;
  if (declared !== texts.size) {
    throw new Error(
      `${declared - texts.size} of the native texts are not plain string literals; the page cannot read them`,
    );
  }
  return texts;
}

/** The texts the page needs, under the page's names; throws when one is missing or empty. */
export function pageTexts(source, wanted = PAGE_TEXTS) {
  const texts = readNativeTexts(source);
  return Object.fromEntries(
    Object.entries(wanted).map(([pageName, nativeName]) => {
      const text = texts.get(nativeName);
      if (!text) throw new Error(`the native texts table defines no ${nativeName} (the page's ${pageName})`);
      return [pageName, text];
    }),
  );
}

/** The module's source for these texts. */
export function nativeTextsModule(texts) {
  return `export const NATIVE_TEXTS = Object.freeze(${JSON.stringify(texts)});\n`;
}

/** The build's plugin: serves the generated module and rebuilds it when the native table changes. */
export function nativeTextsPlugin(header = downloadTextsHeader()) {
  const resolved = `\0${NATIVE_TEXTS_MODULE}`;
  return {
    name: 'vellora-native-texts',
    resolveId(id) {
      return id === NATIVE_TEXTS_MODULE ? resolved : null;
    },
    load(id) {
      if (id !== resolved) return null;
      this.addWatchFile(header);
      return nativeTextsModule(pageTexts(readFileSync(header, 'utf8')));
    },
  };
}

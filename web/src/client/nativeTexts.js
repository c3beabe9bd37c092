// The native side's failure texts that the page tells failures apart by: the download failures that are
// retried by themselves, and the open failures the open dialog explains. They come from the native texts
// table through the build (scripts/native-texts.mjs), never copied here, so both halves always agree.
export { NATIVE_TEXTS } from 'virtual:vellora-native-texts';

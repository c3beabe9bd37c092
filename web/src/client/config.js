// The page's build-time constants. They come from context/config.json through the build (never written
// here by hand), so the page, the native side and the content-security policy cannot disagree.
/* global __VELLORA_CONFIG__ */
const config = typeof __VELLORA_CONFIG__ === 'object' && __VELLORA_CONFIG__ ? __VELLORA_CONFIG__ : {};

function withoutTrailingSlashes(text) {
  return String(text ?? '').replace(/\/+$/, '');
}

export const APP_VERSION = String(config.version ?? '');
export const PRODUCT_NAME = String(config.productName ?? '');
export const APP_IDENTIFIER = String(config.identifier ?? '');
export const API_ORIGIN = withoutTrailingSlashes(config.apiOrigin);
export const UPDATE_ORIGIN = withoutTrailingSlashes(config.updateOrigin);
export const DEFAULT_API_BASE = withoutTrailingSlashes(config.apiBase || `${API_ORIGIN}/v1`);
export const IS_PRODUCTION_BUILD = Boolean(import.meta.env?.PROD);

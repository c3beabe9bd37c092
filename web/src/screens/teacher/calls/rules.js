// The call composer's limits and choices: lengths in characters (code points), durations in minutes.
export const CONTENT_MAX = 240;
export const LOCATION_MAX = 60;
export const DURATIONS = Object.freeze([1, 5, 10, 30]);
export const DEFAULT_DURATION = 10;

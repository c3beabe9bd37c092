// The binary byte units of the page's sizes: a kilobyte is 1024 bytes, a megabyte 1024 kilobytes, a
// gigabyte 1024 megabytes, as the native cache and the service count them.
export const BYTES_PER_KB = 1024;
export const BYTES_PER_MB = 1024 * BYTES_PER_KB;
export const BYTES_PER_GB = 1024 * BYTES_PER_MB;
export const MB_PER_GB = BYTES_PER_GB / BYTES_PER_MB;

// Courseware uploads: a multipart POST through XMLHttpRequest (fetch reports no upload progress), with
// the bearer token, one Idempotency-Key per upload and cancellation through an abort signal.
import { ApiError, errorFromResponse } from './errors.js';
import { http } from './http.js';
import { TEXT } from './texts.js';
import { isMultipart } from './transport.js';
import { newUuid } from './uuid.js';
import { isPlainObject, list, text } from './values.js';

/** The multipart form of an upload: a FormData as it is, else built from {file, title, subject, lessonDate, classIds}. */
export function uploadForm(form) {
  if (isMultipart(form)) return form;
  const source = isPlainObject(form) ? form : {};
  const data = new FormData();
  if (source.file) data.append('file', source.file, source.file.name);
  data.append('title', text(source.title));
  data.append('subject', text(source.subject));
  data.append('lessonDate', text(source.lessonDate));
  data.append('classIds', JSON.stringify(list(source.classIds)));
  return data;
}

/** An upload fails when neither its bytes nor its answer have moved for this long (not by its length). */
export const UPLOAD_STALL_TIMEOUT_MS = 70_000;

const cancelledUpload = () => new ApiError(TEXT.uploadCancelled, { code: 'UPLOAD_CANCELLED', status: 0 });

/**
 * The upload function of a client whose connection state is `transport` (createTransport). The request is
 * given up as a broken connection once no progress of the upload or of its answer came for `stallMs`.
 */
export function createUploader(transport, { stallMs = UPLOAD_STALL_TIMEOUT_MS } = {}) {
  return async function upload(path, form, { signal, onProgress, idempotencyKey } = {}) {
    const key = idempotencyKey ? String(idempotencyKey) : newUuid();
    if (signal?.aborted) throw cancelledUpload();
    const refresher = transport.getAuthRefresher();
    if (refresher) await refresher({ force: false });
    if (signal?.aborted) throw cancelledUpload();
    const data = uploadForm(form);
    const bearer = transport.getToken();

    return new Promise((resolve, reject) => {
      const xhr = http.createXhr();
      let onAbortSignal = null;
      let stalled = false;
      let watchdog = null;
      // Every sign of life (bytes sent, the answer arriving) starts the stall bound again.
      const alive = () => {
        clearTimeout(watchdog);
        watchdog = setTimeout(() => {
          stalled = true;
          xhr.abort();
        }, stallMs);
      };
      let settled = false;
      const finish = (settle) => {
        if (settled) return;
        settled = true;
        clearTimeout(watchdog);
        if (onAbortSignal) signal.removeEventListener('abort', onAbortSignal);
        onAbortSignal = null;
        settle();
      };
      xhr.open('POST', transport.baseUrl + path, true);
      xhr.responseType = 'json';
      xhr.setRequestHeader('Accept', 'application/json');
      if (bearer) xhr.setRequestHeader('Authorization', `Bearer ${bearer}`);
      xhr.setRequestHeader('Idempotency-Key', key);
      if (xhr.upload) {
        xhr.upload.onprogress = (event) => {
          alive();
          if (typeof onProgress !== 'function' || !event.lengthComputable || !(event.total > 0)) return;
          onProgress(Math.min(100, Math.round((event.loaded * 100) / event.total)), event.loaded, event.total);
        };
      }
      xhr.onprogress = alive;
      const networkFailure = () =>
        finish(() => reject(new ApiError(TEXT.uploadNetwork, { code: 'NETWORK_ERROR', status: 0 })));
      xhr.onerror = networkFailure;
      xhr.ontimeout = networkFailure;
      xhr.onabort = () => (stalled ? networkFailure() : finish(() => reject(cancelledUpload())));
      xhr.onload = () =>
        finish(() => {
          const body = isPlainObject(xhr.response) ? xhr.response : {};
          if (xhr.status >= 200 && xhr.status <= 299) resolve(body);
          else {
            reject(
              errorFromResponse(
                body,
                xhr.status,
                xhr.getResponseHeader('x-request-id') || '',
                xhr.getResponseHeader('retry-after') || '',
              ),
            );
          }
        });
      if (signal) {
        onAbortSignal = () => xhr.abort();
        signal.addEventListener('abort', onAbortSignal);
      }
      alive();
      try {
        xhr.send(data);
      } catch {
        networkFailure();
      }
    });
  };
}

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

const cancelledUpload = () => new ApiError(TEXT.uploadCancelled, { code: 'UPLOAD_CANCELLED', status: 0 });

/** The upload function of a client whose connection state is `transport` (createTransport). */
export function createUploader(transport) {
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
      const finish = (settle) => {
        if (onAbortSignal) signal.removeEventListener('abort', onAbortSignal);
        onAbortSignal = null;
        settle();
      };
      xhr.open('POST', transport.baseUrl + path, true);
      xhr.responseType = 'json';
      xhr.setRequestHeader('Accept', 'application/json');
      if (bearer) xhr.setRequestHeader('Authorization', `Bearer ${bearer}`);
      xhr.setRequestHeader('Idempotency-Key', key);
      if (xhr.upload && typeof onProgress === 'function') {
        xhr.upload.onprogress = (event) => {
          if (!event.lengthComputable || !(event.total > 0)) return;
          onProgress(Math.min(100, Math.round((event.loaded * 100) / event.total)), event.loaded, event.total);
        };
      }
      const networkFailure = () =>
        finish(() => reject(new ApiError(TEXT.uploadNetwork, { code: 'NETWORK_ERROR', status: 0 })));
      xhr.onerror = networkFailure;
      xhr.ontimeout = networkFailure;
      xhr.onabort = () => finish(() => reject(cancelledUpload()));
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
      try {
        xhr.send(data);
      } catch {
        networkFailure();
      }
    });
  };
}

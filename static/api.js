// The one way screens talk to the service: JSON in, JSON out, files up, refusals as ApiError.

export class ApiError extends Error {
  // retryAfter: seconds to wait before trying again (a 429's Retry-After), else null.
  constructor(status, message, retryAfter = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.retryAfter = retryAfter;
  }
}

let onUnauthorized = () => {};

// The router installs this; a 401 means the session is gone, so the user signs in again.
export function setUnauthorizedHandler(handler) {
  onUnauthorized = handler;
}

// Texts for answers that carry no JSON `error` (framework pages, proxies, a stopped service).
function fallbackMessage(status) {
  switch (status) {
    case 404: return 'Not found: the record may have been deleted';
    case 413: return 'The upload is too large (16 MiB at most)';
    case 503: return 'The service is busy, try again';
    default: return `The request failed (HTTP ${status})`;
  }
}

// options.authFailureIsAnswer: a 401 belongs to this request (wrong password, the start-up
// session probe) rather than meaning "session expired".
export async function request(method, path, body, options = {}) {
  const init = { method, headers: { Accept: 'application/json' }, credentials: 'same-origin' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError(0, 'Cannot reach the Hangrix service. Is it running?');
  }
  const data = await jsonOf(response);
  if (response.ok) return data;

  const error = refusal(response.status, data, response.headers.get('Retry-After'), fallbackMessage(response.status));
  if (response.status === 401 && !options.authFailureIsAnswer) onUnauthorized(error);
  throw error;
}

// Fetches a file the service makes (a report); resolves with the Response to read it from.
// Refusals as for request(); an answer without `error` text is "<failed> (HTTP <status>)".
export async function fetchFile(path, failed) {
  let response;
  try {
    response = await fetch(path, { credentials: 'same-origin' });
  } catch {
    throw new ApiError(0, 'Cannot reach the Hangrix service. Is it running?');
  }
  if (response.ok) return response;
  const fallback = response.status === 404 ? fallbackMessage(404) : `${failed} (HTTP ${response.status})`;
  const error = refusal(response.status, await jsonOf(response), response.headers.get('Retry-After'), fallback);
  if (response.status === 401) onUnauthorized(error);
  throw error;
}

// The answer's JSON, or null when it carries none.
async function jsonOf(response) {
  if (!(response.headers.get('Content-Type') || '').includes('application/json')) return null;
  try {
    return await response.json();
  } catch {
    return null;
  }
}

// The service's own `error` text when it sent one, else `fallback`.
function refusal(status, data, retryAfter, fallback) {
  const message = data && typeof data.error === 'string' ? data.error : fallback;
  const wait = Number.parseInt(retryAfter || '', 10);
  return new ApiError(status, message, Number.isFinite(wait) && wait > 0 ? wait : null);
}

// The limit of the whole request, form and file together.
const MAX_UPLOAD = 16 * 1024 * 1024;

// Whether a file fits into one upload; leaves room for the form around it.
export function fitsUpload(file) {
  return file.size <= MAX_UPLOAD - 64 * 1024;
}

// Sends a file as the multipart part "file", after the text parts `fields`. XHR rather than
// fetch, for the progress of the bytes going out: onProgress(fraction) meanwhile, onSent() once
// they are all out (the service then works on them). Resolves with the JSON answer; refusals
// come back as ApiError as for request(), a 401 sends the user to sign in. notFound: the text
// of a 404 that carries no `error`.
export function upload(path, file, { fields = {}, onProgress, onSent, notFound } = {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', path);
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable && onProgress) onProgress(event.loaded / event.total);
    });
    if (onSent) xhr.upload.addEventListener('load', () => onSent());
    xhr.addEventListener('load', () => {
      let data = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        data = null;
      }
      if (xhr.status >= 200 && xhr.status < 300 && data) {
        resolve(data);
        return;
      }
      const fallback = xhr.status === 404 && notFound ? notFound : `The upload failed (HTTP ${xhr.status})`;
      const error = refusal(xhr.status, data, xhr.getResponseHeader('Retry-After'), fallback);
      // Whoever refused it (the service or a proxy before it), the user learns the limit.
      if (xhr.status === 413) error.message = fallbackMessage(413);
      if (xhr.status === 401) onUnauthorized(error);
      reject(error);
    });
    xhr.addEventListener('error', () => reject(new ApiError(0, 'Cannot reach the Hangrix service. Is it running?')));
    const form = new FormData();
    for (const [name, value] of Object.entries(fields)) form.append(name, value);
    form.append('file', file, file.name);
    xhr.send(form);
  });
}

export const api = {
  get: (path, options) => request('GET', path, undefined, options),
  post: (path, body = {}, options) => request('POST', path, body, options),
  put: (path, body = {}, options) => request('PUT', path, body, options),
  del: (path, options) => request('DELETE', path, undefined, options),
};

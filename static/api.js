// The one way screens talk to the service: JSON in, JSON out, refusals as ApiError.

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
  let data = null;
  const type = response.headers.get('Content-Type') || '';
  if (type.includes('application/json')) {
    try {
      data = await response.json();
    } catch {
      data = null;
    }
  }
  if (response.ok) return data;

  const message = data && typeof data.error === 'string' ? data.error : fallbackMessage(response.status);
  const wait = Number.parseInt(response.headers.get('Retry-After') || '', 10);
  const error = new ApiError(response.status, message, Number.isFinite(wait) && wait > 0 ? wait : null);
  if (response.status === 401 && !options.authFailureIsAnswer) onUnauthorized(error);
  throw error;
}

export const api = {
  get: (path, options) => request('GET', path, undefined, options),
  post: (path, body = {}, options) => request('POST', path, body, options),
  put: (path, body = {}, options) => request('PUT', path, body, options),
  del: (path, options) => request('DELETE', path, undefined, options),
};

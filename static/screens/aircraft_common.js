// Pieces shared by the fleet, aircraft, inspection and maintenance log screens: status badges,
// number formatting, number fields checked by the browser before sending, confirmations, and
// uploads with progress.

import { api, ApiError } from '../api.js';
import { h, fill } from '../dom.js';
import { field } from '../forms.js';
import { openFormDialog } from '../dialog.js';

// The screens' own layout rules, loaded once beside the frame's style sheet.
export function ensureStyles() {
  if (document.getElementById('aircraft-styles')) return;
  document.head.append(h('link', { id: 'aircraft-styles', rel: 'stylesheet', href: '/static/screens/aircraft.css' }));
}

const STATUS_WORDS = { overdue: 'Overdue', due_soon: 'Due soon', current: 'Current' };

// Always a word and a colour.
export function statusBadge(status) {
  const known = STATUS_WORDS[status] ? status : 'current';
  return h('span', { class: `status status-${known}` }, STATUS_WORDS[status] || String(status ?? 'Current'));
}

export function fmtHours(value) {
  if (value === null || value === undefined || value === '') return '—';
  return Number(value).toLocaleString('en-US', { minimumFractionDigits: 1, maximumFractionDigits: 2 });
}

export function fmtCount(value) {
  if (value === null || value === undefined || value === '') return '—';
  return Number(value).toLocaleString('en-US', { maximumFractionDigits: 0 });
}

export function fmtText(value) {
  return value === null || value === undefined || value === '' ? '—' : String(value);
}

export function todayUtc() {
  return new Date().toISOString().slice(0, 10);
}

// A number input the browser checks before the form is sent: decimals for hours and money,
// whole numbers for landings, cycles, days and years.
export function numberField(label, name, { whole = false, min = 0, max, value, hint, required = false } = {}) {
  return field(label, {
    name,
    type: 'number',
    inputmode: whole ? 'numeric' : 'decimal',
    step: whole ? '1' : 'any',
    min: min === null ? undefined : String(min),
    max: max === undefined ? undefined : String(max),
    value: value === null || value === undefined ? '' : String(value),
    required,
  }, hint);
}

export function textField(label, name, { value, required = false, hint, list, autocomplete = 'off' } = {}) {
  return field(label, { name, value: value ?? '', required, list, autocomplete }, hint);
}

export function dateField(label, name, { value, required = false, hint } = {}) {
  return field(label, { name, type: 'date', value: value ?? '', required }, hint);
}

export function textArea(label, name, { value, rows = 3, required = false, hint } = {}) {
  const area = h('textarea', { name, rows: String(rows), required });
  area.value = value ?? '';
  return field(label, area, hint);
}

// The value of a number field for a request: null when empty.
export function numberOrNull(text) {
  const t = String(text ?? '').trim();
  return t === '' ? null : Number(t);
}

export function textOrNull(text) {
  const t = String(text ?? '');
  return t.trim() === '' ? null : t;
}

// A confirmation that names what will be deleted; resolves true when it was done.
export async function confirmDelete({ title, intro, submitLabel, action }) {
  const done = await openFormDialog({ title, intro, submitLabel, busyLabel: 'Deleting…', danger: true, action });
  return done !== undefined;
}

export const ALLOWED_EXTENSIONS = ['doc', 'docx', 'jpeg', 'jpg', 'pdf', 'png', 'txt', 'xls', 'xlsx'];
export const MAX_UPLOAD = 16 * 1024 * 1024;

// The service's own test, made before anything is sent.
export function uploadProblem(file) {
  const dot = file.name.lastIndexOf('.');
  const ext = dot < 0 ? '' : file.name.slice(dot + 1).toLowerCase();
  if (!ALLOWED_EXTENSIONS.includes(ext)) {
    return `“${file.name}” is not a document type Hangrix keeps (${ALLOWED_EXTENSIONS.join(', ')})`;
  }
  // The limit covers the whole request; leave room for the form around the file.
  if (file.size > MAX_UPLOAD - 64 * 1024) return `“${file.name}” is larger than 16 MiB`;
  return null;
}

// Sends one file as the multipart part "file"; onProgress(fraction) while the bytes go out.
// Refusals come back as ApiError with the service's `error` text, as api.js does for JSON.
export function uploadFile(path, file, onProgress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', path);
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable && onProgress) onProgress(event.loaded / event.total);
    });
    xhr.addEventListener('load', () => {
      let data = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        data = null;
      }
      if (xhr.status >= 200 && xhr.status < 300) {
        resolve(data);
        return;
      }
      let message = data && typeof data.error === 'string' ? data.error : `The upload failed (HTTP ${xhr.status})`;
      if (xhr.status === 413) message = 'The upload is too large (16 MiB at most)';
      if (xhr.status === 404 && !(data && data.error)) message = 'Not found: the event may have been deleted';
      // A lost session: the ordinary request path sends the user to sign in.
      if (xhr.status === 401) api.get('/api/auth/me').catch(() => {});
      reject(new ApiError(xhr.status, message));
    });
    xhr.addEventListener('error', () => reject(new ApiError(0, 'Cannot reach the Hangrix service. Is it running?')));
    const form = new FormData();
    form.append('file', file, file.name);
    xhr.send(form);
  });
}

// A progress bar with its percentage as text, for one upload.
export function progressRow(name) {
  const bar = h('progress', { max: '100', value: '0', 'aria-label': `Uploading ${name}` });
  const text = h('span', { class: 'upload-pct' }, '0 %');
  const row = h('div', { class: 'upload-progress', role: 'status' }, h('span', { class: 'upload-name' }, name), bar, text);
  return {
    row,
    set(fraction) {
      const pct = Math.max(0, Math.min(100, Math.round(fraction * 100)));
      bar.value = pct;
      fill(text, `${pct} %`);
    },
  };
}

// Engines fitted, from the stored count (1 when unset or out of range).
export function fittedEngines(aircraft) {
  const n = Number(aircraft.engine_count);
  return Number.isInteger(n) && n >= 1 && n <= 4 ? n : 1;
}

// Pieces of the fleet, aircraft, inspection and maintenance log screens: their style sheet, the
// document types an event keeps, and the engines an aircraft has fitted.

import { h } from '../dom.js';
import { fitsUpload } from '../api.js';

// The screens' own layout rules, loaded once beside the frame's style sheet.
export function ensureStyles() {
  if (document.getElementById('aircraft-styles')) return;
  document.head.append(h('link', { id: 'aircraft-styles', rel: 'stylesheet', href: '/static/screens/aircraft.css' }));
}

export const ALLOWED_EXTENSIONS = ['doc', 'docx', 'jpeg', 'jpg', 'pdf', 'png', 'txt', 'xls', 'xlsx'];

// The service's own test of an event document, made before anything is sent.
export function uploadProblem(file) {
  const dot = file.name.lastIndexOf('.');
  const ext = dot < 0 ? '' : file.name.slice(dot + 1).toLowerCase();
  if (!ALLOWED_EXTENSIONS.includes(ext)) {
    return `“${file.name}” is not a document type Hangrix keeps (${ALLOWED_EXTENSIONS.join(', ')})`;
  }
  if (!fitsUpload(file)) return `“${file.name}” is larger than 16 MiB`;
  return null;
}

// Engines fitted, from the stored count (1 when unset or out of range).
export function fittedEngines(aircraft) {
  const n = Number(aircraft.engine_count);
  return Number.isInteger(n) && n >= 1 && n <= 4 ? n : 1;
}

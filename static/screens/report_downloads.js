// Report downloads: the status report (PDF and CSV) and the due list of an aircraft, and the
// workcard or the full package of a task. Other screens place these controls with one call:
//   renderAircraftReports(element, aircraft)     the aircraft page's "Reports" panel
//   renderWorkcardControls(element, task, opts)  print buttons for a task or a package
// Files are fetched first so that a refusal is shown beside the button instead of replacing the
// page, then handed to the browser under the name the service gives.

import { fetchFile } from '../api.js';
import { h, fill } from '../dom.js';
import { field, showError, withBusy } from '../forms.js';

function ensureReportStyles() {
  if (document.getElementById('report-download-styles')) return;
  document.head.append(h('link', { id: 'report-download-styles', rel: 'stylesheet', href: '/static/screens/report_downloads.css' }));
}

// The file name of a Content-Disposition header: the UTF-8 form when there is one.
export function fileNameOf(header, fallback) {
  const text = header || '';
  const encoded = /filename\*=UTF-8''([^;\s]+)/i.exec(text);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[1]);
    } catch {
      // fall through to the quoted name
    }
  }
  const quoted = /filename="([^"]*)"/i.exec(text);
  return quoted ? quoted[1] : fallback;
}

// Fetches `url` and saves the answer as a file; throws an ApiError with the service's text.
export async function downloadFile(url, fallbackName) {
  const response = await fetchFile(url, 'The report could not be made');
  const blob = await response.blob();
  const name = fileNameOf(response.headers.get('Content-Disposition'), fallbackName);
  const href = URL.createObjectURL(blob);
  const link = h('a', { href, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(href), 60_000);
  return name;
}

function downloadButton(label, busyLabel, url, fallbackName, errorSlot, props = {}) {
  const button = h('button', { type: 'button', ...props }, label);
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    showError(errorSlot, '');
    try {
      await withBusy(button, busyLabel, () => downloadFile(url(), fallbackName));
    } catch (error) {
      showError(errorSlot, error.message);
    }
  });
  return button;
}

// The aircraft page's "Reports" panel, drawn into `element` (its content is replaced).
// Drawn once per aircraft, so a reload of the page keeps the window the user typed.
export function renderAircraftReports(element, aircraft) {
  if (element.dataset.reportsFor === String(aircraft.id)) return element;
  element.dataset.reportsFor = String(aircraft.id);
  ensureReportStyles();
  const base = `/api/aircraft/${encodeURIComponent(aircraft.id)}/report`;
  const statusError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const dueError = h('p', { class: 'form-error', role: 'alert', hidden: true });

  const date = field('Due on or before', { type: 'date', name: 'due_before' });
  const hours = field('Within hours', { type: 'number', name: 'hrs', step: 'any', inputmode: 'decimal' });
  const landings = field('Within landings', { type: 'number', name: 'ldg', step: '1', inputmode: 'numeric' });
  const submit = h('button', { type: 'submit', class: 'primary' }, 'Download due list');
  const form = h('form', { class: 'due-window', 'aria-label': 'Due list window' },
    date.row, hours.row, landings.row, submit,
    h('p', { class: 'field-hint' }, 'Leave a field empty for no window of that kind; with none, the list holds the overdue items only.'));
  // The browser checks the numbers before this runs (whole landings, no stray text).
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    showError(dueError, '');
    const query = new URLSearchParams();
    if (date.input.value) query.set('due_before', date.input.value);
    if (hours.input.value !== '') query.set('hrs', hours.input.value);
    if (landings.input.value !== '') query.set('ldg', landings.input.value);
    const qs = query.toString();
    try {
      await withBusy(submit, 'Preparing…', () => downloadFile(`${base}/due-list${qs ? `?${qs}` : ''}`, 'due-list.pdf'));
    } catch (error) {
      showError(dueError, error.message);
    }
  });

  fill(element,
    h('div', { class: 'report-downloads' },
      h('div', { class: 'section-head' }, h('h2', { id: 'reports-title' }, 'Reports')),
      h('div', { class: 'report-row' },
        downloadButton('Status report (PDF)', 'Preparing…', () => `${base}/status`, 'status-report.pdf', statusError),
        downloadButton('Status report (CSV)', 'Preparing…', () => `${base}/status.csv`, 'status-report.csv', statusError)),
      statusError,
      h('h3', {}, 'Due list'),
      form,
      dueError));
  return element;
}

// Print buttons for a task: its own workcard, and the full package when it has subtasks
// (`childCount`; the task view's child_count when not given). `compact` gives the small buttons
// of a table row. Answers the element holding the buttons.
export function workcardControls(task, { childCount = task.child_count ?? 0, compact = false } = {}) {
  ensureReportStyles();
  const url = `/api/tasks/${encodeURIComponent(task.id)}/workcard`;
  const error = h('p', { class: 'report-error', role: 'alert', hidden: true });
  const look = compact ? 'ghost small' : null;
  const cards = childCount + 1;
  return h('span', { class: 'report-controls' },
    downloadButton(compact ? 'Workcard' : 'Print workcard', 'Preparing…', () => `${url}?single=1`, 'workcard.pdf', error,
      { class: look, 'aria-label': `Print workcard of ${task.task_no}` }),
    childCount > 0
      ? downloadButton(compact ? 'Package' : `Print package (${cards} cards)`, 'Preparing…', () => url, 'workcard.pdf', error,
        { class: look, 'aria-label': `Print package of ${task.task_no} (${cards} cards)` })
      : null,
    error);
}

// The same controls appended to `element`.
export function renderWorkcardControls(element, task, options) {
  const controls = workcardControls(task, options);
  element.append(controls);
  return controls;
}

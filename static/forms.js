// Form plumbing shared by every screen: labelled fields with an error line each, typed fields
// and their values for a request, a busy submit button, refusals from the service placed beside
// the field they are about, and a progress bar for an upload.

import { h, fill } from './dom.js';

let nextId = 0;

// A labelled input with its own error line. `input` is an element built by the caller, or the
// props of an <input>. Returns { row, input, error }.
export function field(label, input, hint) {
  const control = input instanceof Element ? input : h('input', input);
  const id = control.id || `f${++nextId}`;
  control.id = id;
  const error = h('p', { class: 'field-error', id: `${id}-error`, hidden: true });
  control.setAttribute('aria-describedby', error.id);
  const row = h('div', { class: 'field' },
    h('label', { for: id }, label),
    control,
    hint ? h('p', { class: 'field-hint' }, hint) : null,
    error);
  return { row, input: control, error };
}

// Shows a message in its slot, or hides the slot when there is none.
export function showMessage(slot, message) {
  fill(slot, message || '');
  slot.hidden = !message;
}

export const showError = showMessage;

// A list that could not be loaded: the reason and a button that tries again.
export function showRetry(slot, message, retry) {
  fill(slot, message, ' ', h('button', { type: 'button', class: 'ghost', onclick: retry }, 'Try again'));
  slot.hidden = false;
}

// Fetches what a table shows, the table marked busy meanwhile; a refusal goes into `errorSlot`
// with a way to try again. Resolves undefined then, and when `isCurrent()` says the answer is no
// longer wanted (the screen was left, a newer fetch went out).
export async function fetchForTable(table, errorSlot, { isCurrent, retry }, fetchRows) {
  errorSlot.hidden = true;
  table.setAttribute('aria-busy', 'true');
  let answer;
  try {
    answer = await fetchRows();
  } catch (error) {
    if (isCurrent()) showRetry(errorSlot, error.message, retry);
    return undefined;
  } finally {
    if (isCurrent()) table.removeAttribute('aria-busy');
  }
  return isCurrent() ? answer : undefined;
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

// Which field a refusal is about, from the words the service uses ("Username already exists",
// "email is required", "You cannot remove your own admin role").
export function fieldOfMessage(message, names) {
  const text = String(message).toLowerCase();
  const patterns = {
    username: /\busername\b/,
    email: /\be-?mail\b/,
    password: /\bpassword\b/,
    current_password: /\bcurrent[ _]password\b/,
    new_password: /\bnew[ _]password\b/,
    role: /\brole\b/,
  };
  for (const name of names) {
    const pattern = patterns[name] || new RegExp(`\\b${name}\\b`);
    if (pattern.test(text)) return name;
  }
  return null;
}

// A refusal found in the page, shown beside the named field.
export function fieldError(name, message) {
  return Object.assign(new Error(message), { field: name });
}

// Puts a button into its waiting state while `work` runs; restores it afterwards.
export async function withBusy(button, busyLabel, work) {
  const label = button.textContent;
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  button.classList.add('busy');
  if (busyLabel) button.textContent = busyLabel;
  try {
    return await work();
  } finally {
    button.disabled = false;
    button.removeAttribute('aria-busy');
    button.classList.remove('busy');
    button.textContent = label;
  }
}

// Wires a form: on submit, clears old errors, runs `action(values)` with the submit button
// busy, and on a refusal shows the message beside the field it names (else in the form's own
// error line). The inputs keep what the user typed when the request fails. An error with a
// `field` property (a check made in the page) goes beside that field. `refused(error, button)`
// runs after a refusal is shown.
// fields: { name: { input, error } }; formError: element for messages about the whole form.
export function wireForm(form, { fields, formError, busyLabel, action, refused }) {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = form.querySelector('button[type=submit]');
    if (button && button.disabled) return;
    for (const f of Object.values(fields)) showError(f.error, '');
    showError(formError, '');
    const values = {};
    for (const [name, f] of Object.entries(fields)) values[name] = f.input.value;
    try {
      await withBusy(button, busyLabel, () => action(values));
    } catch (error) {
      const message = error && error.message ? error.message : String(error);
      const name = error && fields[error.field] ? error.field : fieldOfMessage(message, Object.keys(fields));
      if (name) {
        showError(fields[name].error, message);
        fields[name].input.setAttribute('aria-invalid', 'true');
        fields[name].input.focus();
      } else {
        showError(formError, message);
      }
      if (refused) refused(error, button);
    }
  });
  for (const f of Object.values(fields)) {
    f.input.addEventListener('input', () => f.input.removeAttribute('aria-invalid'));
  }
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

// The change history of one record (or of an aircraft and its records) in a dialog: who changed
// which fields, from what to what. historyButton() gives the button the screens place beside a
// record.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { signatureLines } from '../signing.js';

const SIGNABLE = ['task_signoff', 'inspection', 'maintenance_event'];
const ACTIONS = { create: 'Created', update: 'Changed', delete: 'Deleted', baseline: 'Baseline' };
const TABLES = {
  aircraft: 'Aircraft', inspection: 'Inspection', maintenance_event: 'Event', imported_task: 'Task',
  task_signoff: 'Sign-off', document: 'Document', task_relationship: 'Package link', user: 'User',
  compliance_record: 'AD / SB', component: 'Component', component_event: 'Install / removal',
  signature: 'Signature', user_key: 'Signing key', user_certificate: 'Certificate',
};

const shown = (v) => (v === null || v === undefined || v === '' ? '—' : String(v));

function changeRows(entry) {
  if (entry.action === 'update') {
    return entry.changes.map((c) => h('tr', {},
      h('td', {}, c.field), h('td', { class: 'was' }, shown(c.from)), h('td', { class: 'now' }, shown(c.to))));
  }
  const record = entry.action === 'delete' ? entry.before : entry.after;
  if (!record || typeof record !== 'object') return [];
  return Object.entries(record).filter(([, v]) => v !== null).map(([k, v]) => h('tr', {},
    h('td', {}, k),
    h('td', { class: 'was' }, entry.action === 'delete' ? shown(v) : '—'),
    h('td', { class: 'now' }, entry.action === 'delete' ? '—' : shown(v))));
}

export function historyEntry(entry) {
  const who = entry.user_name || (entry.user_id ? `user #${entry.user_id}` : 'the system');
  const what = `${ACTIONS[entry.action] || entry.action} ${TABLES[entry.table] || entry.table}` +
    (entry.record_id != null ? ` #${entry.record_id}` : '');
  const rows = changeRows(entry);
  return h('li', { class: 'history-entry', dataset: { seq: String(entry.seq) } },
    h('p', { class: 'history-head' },
      h('strong', {}, what), ` by ${who}, ${entry.at} UTC`,
      h('span', { class: 'muted' }, ` · change #${entry.seq}`)),
    rows.length ? h('table', { class: 'data history-changes' },
      h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Field'), h('th', { scope: 'col' }, 'From'), h('th', { scope: 'col' }, 'To'))),
      h('tbody', {}, rows)) : null);
}

// { table, recordId } for one record, or { aircraftId } for an aircraft with its records.
export async function openHistory({ title, table, recordId, aircraftId }) {
  const list = h('ol', { class: 'history-list', 'aria-live': 'polite' }, h('li', { class: 'muted' }, 'Loading…'));
  const signed = h('div', { class: 'stack' });
  const close = h('button', { type: 'button', class: 'primary' }, 'Close');
  const dialog = h('dialog', { class: 'form-dialog history-dialog', 'aria-label': title },
    h('h2', {}, title), signed, list, h('div', { class: 'dialog-actions' }, close));
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  close.focus();
  const q = new URLSearchParams({ limit: '200' });
  if (table) q.set('table', table);
  if (recordId != null) q.set('record_id', String(recordId));
  if (aircraftId != null) q.set('aircraft_id', String(aircraftId));
  // A signed record shows whether its signatures still hold.
  if (SIGNABLE.includes(table) && recordId != null) {
    api.get(`/api/signatures?record_type=${table}&record_id=${recordId}`)
      .then((signatures) => fill(signed, signatureLines(signatures)))
      .catch(() => {});
  }
  try {
    const entries = await api.get(`/api/audit?${q}`);
    fill(list, entries.length ? entries.map(historyEntry) : h('li', { class: 'muted' }, 'No changes recorded.'));
  } catch (err) {
    fill(list, h('li', { class: 'form-error', role: 'alert' }, err.message));
  }
}

export function historyButton(options, label = 'History') {
  return h('button', {
    type: 'button', class: 'ghost small', 'aria-label': options.title,
    onclick: () => openHistory(options),
  }, label);
}

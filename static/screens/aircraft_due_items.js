// The inspections of the aircraft page: status in word and colour, create / edit, delete and the
// sign-off dialog, which recalculates the next due point and logs an event.

import { api } from '../api.js';
import { h } from '../dom.js';
import { fmtHours, fmtCount, todayUtc } from '../format.js';
import { STATE_WORDS, inspectionState, stateBadge, stateLegend, remainingCell, urgencyKey, marginKey, localToday } from '../status.js';
import { dataTable, actionsMenu, focusRow } from '../table.js';
import { field, numberField, textField, dateField, textArea, numberOrNull, textOrNull } from '../forms.js';
import { openFormDialog, confirmDelete } from '../dialog.js';
import { fittedEngines } from './aircraft_common.js';
import { clockHint, confirmLoweredClocks } from '../clock_guard.js';
import { openHistory } from './history.js';
import { signingChoice, signingAction } from '../signing.js';
import { whyButton } from './forecast_explain.js';

function sourceLabel(source) {
  const s = String(source || 'airframe').toLowerCase();
  if (s === 'apu') return 'APU';
  if (/^eng[1-4]$/.test(s)) return `Engine ${s.slice(3)}`;
  return 'Airframe';
}

function sourceOptions(aircraft, current) {
  const options = ['airframe'];
  for (let n = 1; n <= fittedEngines(aircraft); n++) options.push(`eng${n}`);
  if (aircraft.has_apu) options.push('apu');
  const cur = String(current || 'airframe');
  if (!options.includes(cur.toLowerCase())) options.push(cur);
  return h('select', { name: 'time_source' },
    options.map((o) => h('option', { value: o, selected: o === cur || o === cur.toLowerCase() }, sourceLabel(o))));
}

// "12 Mar 2025 · 1,234.5 h · 2,000 ldg": whichever of the three is set.
function point(date, hours, landings) {
  const parts = [];
  if (date) parts.push(date);
  if (hours !== null && hours !== undefined) parts.push(`${fmtHours(hours)} h`);
  if (landings !== null && landings !== undefined) parts.push(`${fmtCount(landings)} ldg`);
  return parts.length ? parts.join(' · ') : '—';
}

function interval(i) {
  const parts = [];
  if (i.interval_days) parts.push(`${i.interval_days} d`);
  if (i.interval_hours) parts.push(`${fmtHours(i.interval_hours)} h`);
  if (i.interval_landings) parts.push(`${fmtCount(i.interval_landings)} ldg`);
  return parts.length ? parts.join(' · ') : 'One-time';
}

function tolerance(i) {
  const parts = [];
  if (i.tolerance_days) parts.push(`${i.tolerance_days} d`);
  if (i.tolerance_hours) parts.push(`${fmtHours(i.tolerance_hours)} h`);
  return parts.length ? parts.join(' · ') : '—';
}

// The request keys of the inspection form, in the order the dialog shows them.
const FORM_KEYS = [
  'inspection_type', 'description', 'time_source',
  'last_completed_date', 'last_completed_hours', 'last_completed_landings',
  'due_date', 'due_hours', 'due_landings',
  'interval_days', 'interval_hours', 'interval_landings',
  'tolerance_days', 'tolerance_hours', 'notes',
];
// What creation itself takes; the rest follows in an edit.
const CREATE_KEYS = new Set([
  'inspection_type', 'description', 'last_completed_date', 'last_completed_hours', 'due_date',
  'due_hours', 'interval_days', 'interval_hours', 'tolerance_days', 'tolerance_hours', 'notes',
]);

function inspectionFields(aircraft, i = {}) {
  const f = {
    inspection_type: textField('Inspection', 'inspection_type', { value: i.inspection_type, required: true }),
    description: textField('Description', 'description', { value: i.description }),
    time_source: field('Clock', sourceOptions(aircraft, i.time_source)),
    last_completed_date: dateField('Last done on', 'last_completed_date', { value: i.last_completed_date }),
    last_completed_hours: numberField('Last done at hours', 'last_completed_hours', { value: i.last_completed_hours }),
    last_completed_landings: numberField('Last done at landings', 'last_completed_landings', { whole: true, value: i.last_completed_landings }),
    due_date: dateField('Due on', 'due_date', { value: i.due_date }),
    due_hours: numberField('Due at hours', 'due_hours', { value: i.due_hours }),
    due_landings: numberField('Due at landings', 'due_landings', { whole: true, value: i.due_landings }),
    interval_days: numberField('Interval (days)', 'interval_days', { whole: true, value: i.interval_days }),
    interval_hours: numberField('Interval (hours)', 'interval_hours', { value: i.interval_hours }),
    interval_landings: numberField('Interval (landings)', 'interval_landings', { whole: true, value: i.interval_landings }),
    tolerance_days: numberField('Tolerance (days)', 'tolerance_days', { whole: true, value: i.tolerance_days }),
    tolerance_hours: numberField('Tolerance (hours)', 'tolerance_hours', { value: i.tolerance_hours }),
    notes: textArea('Notes', 'notes', { value: i.notes, rows: 2 }),
  };
  const rows = [
    h('div', { class: 'grid2' }, f.inspection_type.row, f.time_source.row),
    f.description.row,
    h('div', { class: 'grid3' }, f.last_completed_date.row, f.last_completed_hours.row, f.last_completed_landings.row),
    h('div', { class: 'grid3' }, f.due_date.row, f.due_hours.row, f.due_landings.row),
    h('div', { class: 'grid3' }, f.interval_days.row, f.interval_hours.row, f.interval_landings.row),
    h('div', { class: 'grid3' }, f.tolerance_days.row, f.tolerance_hours.row),
    f.notes.row,
  ];
  return { fields: f, rows };
}

const TEXT_KEYS = new Set(['inspection_type', 'description', 'notes', 'time_source']);
const DATE_KEYS = new Set(['last_completed_date', 'due_date']);

function valueFor(key, text) {
  if (key === 'inspection_type' || key === 'time_source') return String(text);
  if (TEXT_KEYS.has(key)) return textOrNull(text);
  if (DATE_KEYS.has(key)) return text || null;
  return numberOrNull(text);
}

export function inspectionsSection(aircraft, { ctx, say, reload, reveal }) {
  const list = aircraft.inspections;
  const today = localToday();
  const clocksOf = (i) => {
    const src = String(i.time_source || 'airframe').toLowerCase();
    if (/^eng[1-4]$/.test(src)) return { hours: aircraft[`${src}_total_time`], landings: aircraft[`${src}_cycles`] };
    if (src === 'apu') return { hours: aircraft.apu_total_time, landings: aircraft.apu_cycles };
    return { hours: aircraft.total_time, landings: aircraft.total_landings };
  };
  const table = dataTable([
    { key: 'inspection', label: 'Inspection', value: (r) => r.i.inspection_type,
      cell: (r) => [h('span', { class: 'insp-type' }, r.i.inspection_type),
        r.i.description ? h('div', { class: 'muted small' }, r.i.description) : null,
        r.i.child_count ? h('div', { class: 'muted small' }, `Package: ${r.i.child_count} subtask${r.i.child_count === 1 ? '' : 's'}`) : null] },
    { key: 'status', label: 'Status', className: 'col-status', value: (r) => urgencyKey(r.s), cell: (r) => stateBadge(r.s.state) },
    { key: 'last', label: 'Last done', className: 'nowrap', value: (r) => r.i.last_completed_date,
      cell: (r) => point(r.i.last_completed_date, r.i.last_completed_hours, r.i.last_completed_landings) },
    { key: 'due', label: 'Next due', className: 'nowrap', value: (r) => r.i.due_date, cell: (r) => [point(r.i.due_date, r.i.due_hours, r.i.due_landings), whyButton('inspection', r.i.id, r.i.inspection_type)] },
    { key: 'remaining', label: 'Remaining', value: (r) => marginKey(r.s), cell: (r) => remainingCell(r.s) },
    { key: 'interval', label: 'Interval', className: 'nowrap phone-hide', value: (r) => [r.i.interval_days, r.i.interval_hours, r.i.interval_landings], cell: (r) => interval(r.i) },
    { key: 'tolerance', label: 'Tolerance', className: 'nowrap phone-hide', value: (r) => [r.i.tolerance_days, r.i.tolerance_hours], cell: (r) => tolerance(r.i) },
    { key: 'clock', label: 'Clock', className: 'phone-hide', value: (r) => sourceLabel(r.i.time_source), cell: (r) => sourceLabel(r.i.time_source) },
    { key: 'actions', label: 'Actions', labelHidden: true, className: 'actions',
      cell: (r) => actionsMenu(r.i.inspection_type, () => [
        { label: 'Sign off', run: () => signOff(r.i) },
        { label: 'Edit', run: () => edit(r.i) },
        { label: 'Change history', run: () => openHistory({ title: `Change history of ${r.i.inspection_type}`, table: 'inspection', recordId: r.i.id }) },
        { label: 'Delete', danger: true, run: () => remove(r.i) },
      ]) },
  ], {
    label: 'Inspections',
    className: 'inspections',
    mode: 'pages',
    pageSize: 15,
    rowKey: (r) => r.i.id,
    sort: { key: 'status', dir: 'asc' },
    empty: 'No inspections yet.',
  });
  const rowsOf = list.map((i) => ({ i, s: inspectionState(i, clocksOf(i), today) }));
  table.setRows(rowsOf);
  const tally = ['overdue', 'due_soon'].map((st) => [st, rowsOf.filter((r) => r.s.state === st).length]);
  if (reveal && reveal.inspection) {
    // After the section is in the page: open its page and mark it.
    queueMicrotask(() => {
      const tr = table.reveal(reveal.inspection, { mark: reveal.mark });
      if (tr && reveal.focus) focusRow(tr);
    });
  }

  async function create() {
    say('');
    const { fields, rows: formRows } = inspectionFields(aircraft);
    const made = await openFormDialog({
      title: `New inspection for ${aircraft.tail_number}`,
      rows: formRows,
      fields,
      submitLabel: 'Add inspection',
      busyLabel: 'Adding…',
      action: async (values) => {
        const body = {};
        const later = {};
        for (const key of FORM_KEYS) {
          const value = valueFor(key, values[key]);
          if (CREATE_KEYS.has(key)) {
            if (value !== null) body[key] = value;
          } else if (value !== null && !(key === 'time_source' && value === 'airframe')) {
            later[key] = value;
          }
        }
        const created = await api.post(`/api/aircraft/${aircraft.id}/inspections`, body);
        if (Object.keys(later).length) await api.put(`/api/inspections/${created.id}`, later);
        return values.inspection_type;
      },
    });
    if (made === undefined || !ctx.isCurrent()) return;
    await reload();
    say(`Inspection “${made}” added.`);
  }

  async function edit(i) {
    say('');
    const { fields, rows: formRows } = inspectionFields(aircraft, i);
    const saved = await openFormDialog({
      title: `Edit ${i.inspection_type}`,
      rows: formRows,
      fields,
      submitLabel: 'Save changes',
      busyLabel: 'Saving…',
      action: async (values) => {
        const changes = {};
        for (const key of FORM_KEYS) {
          const value = valueFor(key, values[key]);
          if (value !== (i[key] ?? null)) changes[key] = value;
        }
        if (Object.keys(changes).length === 0) return 'unchanged';
        await api.put(`/api/inspections/${i.id}`, changes);
        return 'saved';
      },
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    if (saved === 'saved') {
      await reload({ inspection: i.id, focus: true });
      say(`Inspection “${i.inspection_type}” updated.`);
    }
  }

  async function signOff(i) {
    say('');
    const f = {
      last_completed_date: dateField('Completed on', 'last_completed_date', { value: todayUtc(), required: true }),
      last_completed_hours: numberField('Airframe hours at completion', 'last_completed_hours',
        { value: aircraft.total_time, required: Boolean(i.interval_hours),
          hint: clockHint(aircraft.tail_number, 'airframe hours', aircraft.total_time) }),
      last_completed_landings: numberField('Landings at completion', 'last_completed_landings',
        { whole: true, value: aircraft.total_landings, required: Boolean(i.interval_landings),
          hint: clockHint(aircraft.tail_number, 'landings', aircraft.total_landings, { whole: true }) }),
      signed_off_by: textField('Signed off by', 'signed_off_by', { value: ctx.user ? ctx.user.username : '', required: true }),
      event_type: textField('Logged as', 'event_type', { hint: 'Empty: “Scheduled Inspection”.' }),
      notes: textArea('Notes', 'notes', { rows: 2, hint: 'Kept on the logged event and as the inspection’s notes.' }),
    };
    const signing = signingChoice();
    let signed = null;
    const done = await openFormDialog({
      title: `Sign off ${i.inspection_type}`,
      intro: 'The next due point is worked out from this completion (a late one within the tolerance keeps the schedule), and an event is logged.',
      rows: [
        f.last_completed_date.row,
        h('div', { class: 'grid2' }, f.last_completed_hours.row, f.last_completed_landings.row),
        f.signed_off_by.row, f.event_type.row, f.notes.row, ...signing.rows,
      ],
      fields: { ...f, ...signing.fields },
      submitLabel: 'Sign off',
      busyLabel: 'Signing off…',
      action: signed = signingAction(signing, 'inspection', async (values) => {
        const body = { _recalculate: true, last_completed_date: values.last_completed_date, signed_off_by: values.signed_off_by };
        const hours = numberOrNull(values.last_completed_hours);
        const landings = numberOrNull(values.last_completed_landings);
        if (hours !== null) body.last_completed_hours = hours;
        if (landings !== null) body.last_completed_landings = landings;
        if (values.event_type.trim()) body.event_type = values.event_type;
        if (values.notes.trim()) body.notes = values.notes;
        await confirmLoweredClocks(aircraft.tail_number, [
          { field: 'last_completed_hours', label: 'Airframe hours', current: aircraft.total_time, next: body.last_completed_hours },
          { field: 'last_completed_landings', label: 'Landings', current: aircraft.total_landings, next: body.last_completed_landings, whole: true },
        ]);
        await api.put(`/api/inspections/${i.id}`, body);
        return true;
      }, () => i.id),
    });
    if (done === undefined && signed.stored() && ctx.isCurrent()) await reload();  // stored, signing given up
    if (done === undefined || !ctx.isCurrent()) return;
    await reload({ inspection: i.id, focus: true });
    say(`${i.inspection_type} signed off${signing.wanted() ? ' and signed electronically' : ''}.`);
  }

  async function remove(i) {
    say('');
    const done = await confirmDelete({
      title: `Delete inspection “${i.inspection_type}”?`,
      intro: `The inspection “${i.inspection_type}” of ${aircraft.tail_number} will be deleted. Logged events stay. This cannot be undone.`,
      submitLabel: 'Delete inspection',
      action: () => api.del(`/api/inspections/${i.id}`),
    });
    if (!done || !ctx.isCurrent()) return;
    await reload();
    say(`Inspection “${i.inspection_type}” deleted.`);
  }

  return [
    h('div', { class: 'section-head' },
      h('h2', { id: 'inspections-title' }, `Inspections (${list.length})`),
      h('button', { type: 'button', class: 'primary', onclick: create }, 'New inspection')),
    h('p', { class: 'list-count' }, tally.map(([st, n]) => `${n} ${STATE_WORDS[st].toLowerCase()}`).join(', '), '; the most urgent first.'),
    stateLegend('inspections'),
    table.el,
  ];
}

// An aircraft's AD/SB compliance records: the list with status and due filters, recording a
// compliance (optionally through a sign-off or a logged event), marking an item not applicable
// with its reason, and the aircraft status record (PDF) with its AD table (CSV).

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText, fmtHours, fmtCount, statusBadge, todayUtc } from '../format.js';
import {
  field, numberField, textField, dateField, textArea, numberOrNull, textOrNull, showMessage, showRetry, showError, withBusy,
} from '../forms.js';
import { openFormDialog } from '../dialog.js';
import { ensureTaskStyles, duePoint, intervalText, kindBadge, showAircraftHead, keepQuery } from './tasks_common.js';
import { downloadFile } from './report_downloads.js';
import { historyButton } from './history.js';

const STATUS_WORDS = { open: 'Open', complied: 'Complied', recurring: 'Recurring', not_applicable: 'Not applicable' };
const KIND_WORDS = { ad: 'Airworthiness directive (AD)', sb: 'Service bulletin or letter (SB)', other: 'Other' };

// The clocks of a time source on the aircraft: [hours, landings or cycles].
export function clocksOf(aircraft, source) {
  const s = String(source || 'airframe').toLowerCase();
  if (/^eng[1-4]$/.test(s)) return [aircraft[`${s}_total_time`], aircraft[`${s}_cycles`]];
  if (s === 'apu') return [aircraft.apu_total_time, aircraft.apu_cycles];
  return [aircraft.total_time, aircraft.total_landings];
}

function select(name, options, value) {
  return h('select', { name }, options.map(([v, label]) => h('option', { value: v, selected: v === value }, label)));
}

function recordFields(r = {}) {
  const f = {
    kind: field('Kind', select('kind', Object.entries(KIND_WORDS), r.kind || 'ad')),
    number: textField('Number', 'number', { value: r.number, required: true }),
    revision: textField('Revision or amendment', 'revision', { value: r.revision }),
    revision_date: dateField('Revision date', 'revision_date', { value: r.revision_date }),
    effective_date: dateField('Effective date', 'effective_date', { value: r.effective_date }),
    subject: textArea('Subject', 'subject', { value: r.subject, rows: 2 }),
    applicability: textArea('Applicability', 'applicability', { value: r.applicability, rows: 2 }),
    interval_hrs: numberField('Repeat every (hours)', 'interval_hrs', { value: r.interval_hrs }),
    interval_ldg: numberField('Repeat every (landings)', 'interval_ldg', { whole: true, value: r.interval_ldg }),
    interval_mos: numberField('Repeat every (months)', 'interval_mos', { whole: true, value: r.interval_mos }),
    due_date: dateField('Next due (date)', 'due_date', { value: r.due_date }),
    due_hrs: numberField('Next due (hours)', 'due_hrs', { value: r.due_hrs }),
    due_ldg: numberField('Next due (landings)', 'due_ldg', { whole: true, value: r.due_ldg }),
    time_source: field('Clock', select('time_source', [['airframe', 'Airframe'], ['eng1', 'Engine 1'], ['eng2', 'Engine 2'],
      ['eng3', 'Engine 3'], ['eng4', 'Engine 4'], ['apu', 'APU']], r.time_source || 'airframe')),
  };
  const rows = [
    h('div', { class: 'grid2' }, f.kind.row, f.number.row),
    h('div', { class: 'grid3' }, f.revision.row, f.revision_date.row, f.effective_date.row),
    f.subject.row, f.applicability.row,
    h('div', { class: 'grid3' }, f.interval_hrs.row, f.interval_ldg.row, f.interval_mos.row),
    h('div', { class: 'grid3' }, f.due_date.row, f.due_hrs.row, f.due_ldg.row),
    f.time_source.row,
  ];
  return { f, rows };
}

// What is left before the next due point: "16 days · 20.0 h left".
function remainingText(r) {
  const parts = [];
  if (r.remaining_days !== null && r.remaining_days !== undefined) parts.push(`${r.remaining_days} days`);
  if (r.remaining_hrs !== null && r.remaining_hrs !== undefined) parts.push(`${fmtHours(r.remaining_hrs)} h`);
  if (r.remaining_ldg !== null && r.remaining_ldg !== undefined) parts.push(`${fmtCount(r.remaining_ldg)} ldg`);
  return parts.length ? h('span', { class: 'muted' }, `${parts.join(' · ')} left`) : null;
}

function bodyOf(values) {
  const body = {};
  for (const k of ['kind', 'number', 'revision', 'subject', 'applicability', 'time_source']) body[k] = textOrNull(values[k]);
  for (const k of ['revision_date', 'effective_date', 'due_date']) body[k] = values[k] || null;
  for (const k of ['interval_hrs', 'interval_ldg', 'interval_mos', 'due_hrs', 'due_ldg']) body[k] = numberOrNull(values[k]);
  body.recurring = Boolean(body.interval_hrs || body.interval_ldg || body.interval_mos);
  return body;
}

export function ensureAirworthinessStyles() {
  ensureTaskStyles();
  if (document.getElementById('airworthiness-styles')) return;
  document.head.append(h('link', { id: 'airworthiness-styles', rel: 'stylesheet', href: '/static/screens/airworthiness.css' }));
}

export async function render(container, ctx) {
  ensureAirworthinessStyles();
  const id = encodeURIComponent(ctx.params.aircraft_id);
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const head = h('div', { class: 'screen-head' });
  const tabs = h('div');
  const status = select('status', [['', 'All statuses'], ...Object.entries(STATUS_WORDS)], ctx.query.get('status') || '');
  const due = select('due', [['', 'Any'], ['overdue', 'Overdue'], ['due_soon', 'Due soon'], ['current', 'Current']], ctx.query.get('due') || '');
  const kind = select('kind', [['', 'All kinds'], ['ad', 'AD'], ['sb', 'SB'], ['other', 'Other']], ctx.query.get('kind') || '');
  const filters = h('form', { class: 'filters', role: 'search', 'aria-label': 'Filter compliance items', onsubmit: (e) => { e.preventDefault(); load(); } },
    field('Status', status).row, field('Due', due).row, field('Kind', kind).row);
  const count = h('p', { class: 'list-count', 'aria-live': 'polite' });
  const body = h('tbody');
  const table = h('table', { class: 'data compliance' },
    h('thead', {}, h('tr', {},
      ['Kind', 'Number', 'Subject', 'Status', 'Method of compliance', 'Complied', 'Repeats', 'Next due', 'Due', '']
        .map((c) => h('th', { scope: 'col' }, c)))),
    body);
  const downloadError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  container.append(head, tabs, notice, listError, downloadError, filters, count, h('div', { class: 'table-wrap' }, table));

  const say = (text) => showMessage(notice, text);
  say(ctx.notice);

  let aircraft = await api.get(`/api/aircraft/${id}`);
  if (!ctx.isCurrent()) return;

  function download(label, url, name) {
    const button = h('button', { type: 'button' }, label);
    button.addEventListener('click', async () => {
      if (button.disabled) return;
      showError(downloadError, '');
      try {
        await withBusy(button, 'Preparing…', () => downloadFile(url, name));
      } catch (error) {
        showError(downloadError, error.message);
      }
    });
    return button;
  }
  showAircraftHead(ctx, { head, tabs }, aircraft, {
    tab: 'compliance',
    label: 'Compliance',
    toolbar: h('div', { class: 'toolbar' },
      download('Status record (PDF)', `/api/aircraft/${aircraft.id}/status-record`, 'status-record.pdf'),
      download('AD table (CSV)', `/api/aircraft/${aircraft.id}/status-record/ads.csv`, 'ads.csv'),
      h('button', { type: 'button', class: 'primary', onclick: () => edit(null) }, 'Add AD / SB')),
  });

  let seq = 0;
  async function load() {
    const mine = ++seq;
    listError.hidden = true;
    const params = { status: status.value, due: due.value, kind: kind.value };
    keepQuery(params);
    const qs = new URLSearchParams({ aircraft_id: String(aircraft.id), ...Object.fromEntries(Object.entries(params).filter(([, v]) => v)) });
    let rows;
    try {
      rows = await api.get(`/api/compliance?${qs}`);
    } catch (error) {
      if (!ctx.isCurrent() || mine !== seq) return;
      showRetry(listError, error.message, load);
      return;
    }
    if (!ctx.isCurrent() || mine !== seq) return;
    fill(count, `${rows.length} item${rows.length === 1 ? '' : 's'}`);
    if (rows.length === 0) {
      fill(body, h('tr', {}, h('td', { colspan: '10', class: 'empty' }, 'No compliance items match.')));
      return;
    }
    fill(body, rows.map((r) => h('tr', { dataset: { complianceId: String(r.id) } },
      h('td', {}, kindBadge(r.kind === 'other' ? 'task' : r.kind)),
      h('td', { class: 'nowrap' }, h('span', { class: 'task-no' }, r.number),
        [r.revision, r.revision_date].some(Boolean) ? h('span', { class: 'muted' }, [r.revision, r.revision_date].filter(Boolean).join(' · ')) : null),
      h('td', { class: 'task-desc' }, fmtText(r.subject)),
      h('td', {}, h('span', { class: `compliance-status compliance-${r.status}` }, STATUS_WORDS[r.status] || r.status)),
      h('td', {}, r.status === 'not_applicable' ? `Not applicable: ${r.na_reason}` : fmtText(r.method)),
      h('td', {}, duePoint(r.complied_date, r.complied_hrs, r.complied_ldg)),
      h('td', {}, intervalText(r)),
      h('td', {}, duePoint(r.due_date, r.due_hrs, r.due_ldg), remainingText(r)),
      h('td', {}, r.due_status ? statusBadge(r.due_status) : '—'),
      h('td', { class: 'aw-actions' },
        r.status !== 'not_applicable' ? h('button', { type: 'button', onclick: () => comply(r) }, 'Record compliance') : null,
        r.status !== 'not_applicable' ? h('button', { type: 'button', class: 'ghost', onclick: () => notApplicable(r) }, 'Not applicable') : null,
        h('button', { type: 'button', class: 'ghost', onclick: () => edit(r) }, 'Edit'),
        historyButton({ title: `Changes of ${r.number}`, table: 'compliance_record', recordId: r.id }, 'Changes')))));
  }

  async function edit(r) {
    say('');
    const { f, rows } = recordFields(r || {});
    const saved = await openFormDialog({
      title: r ? `Edit ${r.number}` : `New AD / SB on ${aircraft.tail_number}`,
      rows: [h('div', { class: 'wide-dialog' }, rows)],
      fields: f,
      submitLabel: r ? 'Save' : 'Add item',
      busyLabel: 'Saving…',
      action: async (values) => {
        const b = bodyOf(values);
        if (r) return api.put(`/api/compliance/${r.id}`, b);
        return api.post('/api/compliance', { ...b, aircraft_id: aircraft.id });
      },
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${saved.number} saved.`);
  }

  async function comply(r) {
    say('');
    aircraft = await api.get(`/api/aircraft/${id}`);
    const [hrs, ldg] = clocksOf(aircraft, r.time_source);
    // Sign-offs of the linked task and the aircraft's logged events may be named as the work.
    let signoffs = [];
    if (r.task_id) {
      try {
        signoffs = await api.get(`/api/tasks/${r.task_id}/signoffs`);
      } catch {
        signoffs = [];
      }
    }
    const events = aircraft.maintenance_events || [];
    const signoff = select('signoff_id', [['', 'None'], ...signoffs.map((s) => [String(s.id),
      `${s.sign_off_date}${s.sign_off_hrs !== null && s.sign_off_hrs !== undefined ? ` at ${s.sign_off_hrs} h` : ''}${s.signed_off_by ? ` by ${s.signed_off_by}` : ''}`])], '');
    const event = select('event_id', [['', 'None'], ...events.map((e) => [String(e.id), `${e.date_performed} ${e.event_type}`])], '');
    const f = {
      signoff_id: field('Sign-off', signoff, signoffs.length ? 'The sign-off gives the date and clocks unless you enter them.' : 'The linked task has no sign-offs.'),
      event_id: field('Logged event', event),
      complied_date: dateField('Date', 'complied_date', { value: todayUtc() }),
      complied_hrs: numberField('Hours', 'complied_hrs', { value: hrs }),
      complied_ldg: numberField('Landings / cycles', 'complied_ldg', { whole: true, value: ldg }),
      method: textArea('Method of compliance', 'method', { value: r.method, rows: 2 }),
    };
    signoff.addEventListener('change', () => {
      const s = signoffs.find((x) => String(x.id) === signoff.value);
      if (!s) return;
      f.complied_date.input.value = s.sign_off_date || '';
      f.complied_hrs.input.value = s.sign_off_hrs ?? '';
      f.complied_ldg.input.value = s.sign_off_ldg ?? '';
    });
    const done = await openFormDialog({
      title: `Record compliance with ${r.number}`,
      intro: r.recurring || r.interval_hrs || r.interval_ldg || r.interval_mos
        ? `Repeats every ${intervalText(r)}: the next due point is worked out from this compliance.` : 'A one-time item: it becomes complied.',
      rows: [h('div', { class: 'grid2' }, f.signoff_id.row, f.event_id.row),
        h('div', { class: 'grid3' }, f.complied_date.row, f.complied_hrs.row, f.complied_ldg.row), f.method.row],
      fields: f,
      submitLabel: 'Record compliance',
      busyLabel: 'Recording…',
      action: (values) => {
        const b = {
          complied_date: values.complied_date || null,
          complied_hrs: numberOrNull(values.complied_hrs),
          complied_ldg: numberOrNull(values.complied_ldg),
          method: textOrNull(values.method),
        };
        if (values.signoff_id) b.signoff_id = Number(values.signoff_id);
        if (values.event_id) b.event_id = Number(values.event_id);
        return api.post(`/api/compliance/${r.id}/comply`, b);
      },
    });
    if (done === undefined || !ctx.isCurrent()) return;
    await load();
    say(`Compliance with ${r.number} recorded${done.due_date || done.due_hrs ? `; next due ${[done.due_date, done.due_hrs !== null ? `${done.due_hrs} h` : null].filter(Boolean).join(' / ')}` : ''}.`);
  }

  async function notApplicable(r) {
    say('');
    const f = { reason: textArea('Reason', 'reason', { rows: 2, required: true, hint: 'Why the item does not apply to this aircraft (serial range, modification, …).' }) };
    const done = await openFormDialog({
      title: `Mark ${r.number} not applicable`,
      rows: [f.reason.row],
      fields: f,
      submitLabel: 'Mark not applicable',
      busyLabel: 'Saving…',
      action: (values) => api.post(`/api/compliance/${r.id}/not-applicable`, { reason: values.reason }),
    });
    if (done === undefined || !ctx.isCurrent()) return;
    await load();
    say(`${r.number} marked not applicable.`);
  }

  for (const s of [status, due, kind]) s.addEventListener('change', load);
  await load();
}

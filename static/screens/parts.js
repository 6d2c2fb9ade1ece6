// An aircraft's tracked parts and hand-entered compliance items: the parts inventory with its own
// search and section filter, and the entry forms for parts, airworthiness directives and service
// bulletins. Parts are signed off and edited in the task list (parts switch).

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText } from '../format.js';
import { taskState, stateBadge, stateLegend, remainingCell, urgencyKey, marginKey, localToday } from '../status.js';
import { dataTable, focusRow } from '../table.js';
import {
  field, numberField, textField, dateField, textArea, numberOrNull, textOrNull, showMessage, showRetry,
} from '../forms.js';
import { openFormDialog } from '../dialog.js';
import { ensureTaskStyles, duePoint, showAircraftHead, debounce, keepQuery } from './tasks_common.js';

// Interval, last-done and due fields both entry forms share.
function timingFields() {
  const f = {
    interval_hrs: numberField('Interval (hours)', 'interval_hrs'),
    interval_mos: numberField('Interval (months)', 'interval_mos', { whole: true }),
    interval_ldg: numberField('Interval (landings)', 'interval_ldg', { whole: true }),
    last_done_date: dateField('Last done', 'last_done_date'),
    last_done_hrs: numberField('Last done (hours)', 'last_done_hrs'),
    last_done_ldg: numberField('Last done (landings)', 'last_done_ldg', { whole: true }),
    due_date_est: dateField('Next due', 'due_date_est'),
    due_hrs: numberField('Next due (hours)', 'due_hrs'),
    due_ldg: numberField('Next due (landings)', 'due_ldg', { whole: true }),
  };
  const rows = [
    h('div', { class: 'grid3' }, f.interval_hrs.row, f.interval_mos.row, f.interval_ldg.row),
    h('div', { class: 'grid3' }, f.last_done_date.row, f.last_done_hrs.row, f.last_done_ldg.row),
    h('div', { class: 'grid3' }, f.due_date_est.row, f.due_hrs.row, f.due_ldg.row),
  ];
  return { f, rows };
}

function bodyOf(values, textKeys, numberKeys) {
  const body = {};
  for (const k of textKeys) {
    const v = textOrNull(values[k]);
    if (v !== null) body[k] = v;
  }
  for (const k of numberKeys) {
    const v = numberOrNull(values[k]);
    if (v !== null) body[k] = v;
  }
  for (const k of ['last_done_date', 'due_date_est']) if (values[k]) body[k] = values[k];
  return body;
}

const NUMBER_KEYS = ['interval_hrs', 'interval_mos', 'interval_ldg', 'last_done_hrs', 'last_done_ldg', 'due_hrs', 'due_ldg'];

export async function render(container, ctx) {
  ensureTaskStyles();
  const id = encodeURIComponent(ctx.params.aircraft_id);
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const head = h('div', { class: 'screen-head' });
  const tabs = h('div');
  const section = h('select', { name: 'section' }, h('option', { value: '' }, 'All sections'));
  const search = h('input', { type: 'search', name: 'q', placeholder: 'Task number, description, part or serial number' });
  search.value = ctx.query.get('q') || '';
  let wantedSection = ctx.query.get('section') || '';
  const filters = h('form', { class: 'filters', role: 'search', 'aria-label': 'Filter parts', onsubmit: (e) => { e.preventDefault(); load(); } },
    field('Section', section).row,
    h('div', { class: 'field grow' }, field('Search parts', search).row));
  const count = h('p', { class: 'list-count', 'aria-live': 'polite' });
  const today = localToday();
  let aircraft = null;
  const clocks = () => ({ hours: aircraft.total_time, landings: aircraft.total_landings });
  const list = dataTable([
    { key: 'task', label: 'Task', className: 'nowrap', value: (r) => r.p.task_no,
      cell: (r) => h('a', { class: 'task-no', href: `/aircraft/${aircraft.id}/tasks?parts=1&task=${encodeURIComponent(r.p.id)}` }, r.p.task_no) },
    { key: 'description', label: 'Description', value: (r) => r.p.description, cell: (r) => r.p.description },
    { key: 'section', label: 'Section', className: 'phone-hide', value: (r) => r.p.ata_section, cell: (r) => fmtText(r.p.ata_section) },
    { key: 'position', label: 'Position', value: (r) => r.p.position, cell: (r) => fmtText(r.p.position) },
    { key: 'part', label: 'Part number', value: (r) => r.p.part_number, cell: (r) => fmtText(r.p.part_number) },
    { key: 'serial', label: 'Serial number', value: (r) => r.p.part_serial, cell: (r) => fmtText(r.p.part_serial) },
    { key: 'last', label: 'Last done', className: 'phone-hide', value: (r) => r.p.last_done_date, cell: (r) => duePoint(r.p.last_done_date, r.p.last_done_hrs, r.p.last_done_ldg) },
    { key: 'due', label: 'Next due', value: (r) => r.p.due_date_est, cell: (r) => duePoint(r.p.due_date_est, r.p.due_hrs, r.p.due_ldg) },
    { key: 'remaining', label: 'Remaining', value: (r) => marginKey(r.s), cell: (r) => remainingCell(r.s) },
    { key: 'status', label: 'Status', className: 'col-status', value: (r) => urgencyKey(r.s), cell: (r) => stateBadge(r.s.state) },
  ], { label: 'Parts', className: 'parts', rowKey: (r) => r.p.id, sort: { key: 'status', dir: 'asc' }, empty: 'No parts match.' });
  let wantedPart = ctx.query.get('part');
  container.append(head, tabs, notice, listError, filters, stateLegend('tasks'), count, list.el);


  const say = (text) => showMessage(notice, text);
  say(ctx.notice);

  aircraft = await api.get(`/api/aircraft/${id}`);
  if (!ctx.isCurrent()) return;
  showAircraftHead(ctx, { head, tabs }, aircraft, {
    tab: 'parts',
    label: 'Parts & compliance',
    toolbar: h('div', { class: 'toolbar' },
      h('button', { type: 'button', onclick: addCompliance }, 'Add AD / SB'),
      h('button', { type: 'button', class: 'primary', onclick: addPart }, 'Add part')),
  });

  let seq = 0;
  async function load() {
    const mine = ++seq;
    listError.hidden = true;
    const params = { section: section.value || wantedSection, q: search.value };
    keepQuery({ ...params, part: wantedPart || '' });
    const qs = new URLSearchParams(Object.entries(params).filter(([, v]) => v !== '')).toString();
    let answer;
    try {
      answer = await api.get(`/api/aircraft/${id}/parts-inventory${qs ? `?${qs}` : ''}`);
    } catch (error) {
      if (!ctx.isCurrent() || mine !== seq) return;
      showRetry(listError, error.message, load);
      return;
    }
    if (!ctx.isCurrent() || mine !== seq) return;
    const chosen = section.value || wantedSection;
    wantedSection = '';
    fill(section, h('option', { value: '' }, 'All sections'),
      answer.sections.map((s) => h('option', { value: s, selected: s === chosen }, s)));
    const parts = answer.parts;
    fill(count, `${parts.length} part${parts.length === 1 ? '' : 's'} · `,
      h('a', { href: `/aircraft/${aircraft.id}/tasks?parts=1` }, 'sign off or edit parts in the task list'));
    list.setRows(parts.map((p) => ({ p, s: taskState(p, clocks(), today) })));
    if (wantedPart) {
      const tr = list.reveal(wantedPart, { mark: true });
      if (tr) focusRow(tr);
      wantedPart = null;
    }
  }

  async function addPart() {
    say('');
    const timing = timingFields();
    const f = {
      task_no: textField('Task number', 'task_no', { hint: 'Empty: “UNKNOWN”.' }),
      description: textField('Description', 'description', { hint: 'Empty: “Unnamed Part”.' }),
      ata_section: textField('Section', 'ata_section'),
      position: textField('Position', 'position'),
      part_number: textField('Part number', 'part_number'),
      part_serial: textField('Serial number', 'part_serial'),
      ...timing.f,
    };
    const created = await openFormDialog({
      title: `New part on ${aircraft.tail_number}`,
      rows: [h('div', { class: 'grid2' }, f.task_no.row, f.description.row),
        h('div', { class: 'grid2' }, f.ata_section.row, f.position.row),
        h('div', { class: 'grid2' }, f.part_number.row, f.part_serial.row), ...timing.rows],
      fields: f,
      submitLabel: 'Add part',
      busyLabel: 'Adding…',
      action: async (values) => {
        const body = bodyOf(values, ['task_no', 'description', 'ata_section', 'position', 'part_number', 'part_serial'], NUMBER_KEYS);
        await api.post(`/api/aircraft/${aircraft.id}/parts`, body);
        return body.part_serial || body.task_no || 'UNKNOWN';
      },
    });
    if (created === undefined || !ctx.isCurrent()) return;
    await load();
    say(`Part ${created} added.`);
  }

  async function addCompliance() {
    say('');
    const timing = timingFields();
    const kind = h('select', { name: 'task_type' },
      h('option', { value: 'ad' }, 'Airworthiness directive (AD)'),
      h('option', { value: 'sb' }, 'Service bulletin or letter (SB)'));
    const f = {
      task_type: field('Kind', kind),
      task_no: textField('Number', 'task_no', { hint: 'Empty: “UNKNOWN”.' }),
      description: textArea('Description', 'description', { rows: 2, hint: 'Empty: “Unnamed Item”.' }),
      ata_section: textField('Section', 'ata_section', { hint: 'ADs are always filed under AIRWORTHINESS DIRECTIVES; empty for an SB: SERVICE BULLETINS & LETTERS.' }),
      position: textField('Position', 'position'),
      ...timing.f,
    };
    const created = await openFormDialog({
      title: `New compliance item on ${aircraft.tail_number}`,
      intro: 'ADs are stored as mandatory.',
      rows: [h('div', { class: 'grid2' }, f.task_type.row, f.task_no.row), f.description.row,
        h('div', { class: 'grid2' }, f.ata_section.row, f.position.row), ...timing.rows],
      fields: f,
      submitLabel: 'Add item',
      busyLabel: 'Adding…',
      action: async (values) => {
        const body = bodyOf(values, ['task_no', 'description', 'ata_section', 'position'], NUMBER_KEYS);
        body.task_type = values.task_type;
        await api.post(`/api/aircraft/${aircraft.id}/compliance`, body);
        return `${values.task_type.toUpperCase()} ${body.task_no || 'UNKNOWN'}`;
      },
    });
    if (created === undefined || !ctx.isCurrent()) return;
    say(`${created} added. It is listed in the task list under its kind.`);
  }

  search.addEventListener('input', debounce(load, 300));
  section.addEventListener('change', debounce(load, 300));
  await load();
}

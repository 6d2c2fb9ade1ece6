// Every task of the fleet in the one status language, what needs action first; filtered by
// status, aircraft and text in the page (one fetch, nothing fetched again while typing), sorted
// by any column, drawn near the viewport only so tens of thousands of rows stay quick.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText } from '../format.js';
import { field, fetchForTable } from '../forms.js';
import { STATES, STATE_WORDS, taskState, stateBadge, stateLegend, remainingCell, urgencyKey, localToday } from '../status.js';
import { dataTable } from '../table.js';
import { ensureTaskStyles, duePoint, keepQuery, debounce } from './tasks_common.js';

// Next due as one sort key: the date when there is one, else the nearest margin in days' terms.
function dueKey(r) {
  return r.t.due_date_est || null;
}

export async function render(container, ctx) {
  ensureTaskStyles();
  const q = ctx.query;
  const status = h('select', { name: 'status' },
    [['', 'Any status'], ...STATES.map((s) => [s, STATE_WORDS[s]])].map(([v, label]) => h('option', { value: v }, label)));
  status.value = STATES.includes(q.get('status')) ? q.get('status') : '';
  const plane = h('select', { name: 'aircraft' }, h('option', { value: '' }, 'All aircraft'));
  const text = h('input', { type: 'search', name: 'q', value: q.get('q') || '', placeholder: 'Task number or description' });
  const form = h('form', { class: 'filters', role: 'search', 'aria-label': 'Fleet task filters', onsubmit: (e) => { e.preventDefault(); draw(); } },
    field('Status', status).row, field('Aircraft', plane).row, h('div', { class: 'field grow' }, field('Search', text).row));
  const count = h('p', { class: 'list-count', 'aria-live': 'polite' });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const today = localToday();

  const list = dataTable([
    { key: 'aircraft', label: 'Aircraft', value: (r) => r.t.tail_number, cell: (r) => h('a', { class: 'tail', href: `/aircraft/${r.t.aircraft_id}` }, r.t.tail_number) },
    { key: 'task', label: 'Task', className: 'nowrap', value: (r) => r.t.task_no,
      cell: (r) => h('a', { class: 'task-no', href: `/aircraft/${r.t.aircraft_id}/tasks?task=${encodeURIComponent(r.t.id)}` }, r.t.task_no) },
    { key: 'description', label: 'Description', className: 'task-desc', value: (r) => r.t.description, cell: (r) => r.t.description },
    { key: 'section', label: 'Section', className: 'phone-hide', value: (r) => r.t.ata_section, cell: (r) => fmtText(r.t.ata_section) },
    { key: 'last', label: 'Last done', className: 'phone-hide', value: (r) => r.t.last_done_date, cell: (r) => duePoint(r.t.last_done_date, r.t.last_done_hrs, r.t.last_done_ldg) },
    { key: 'due', label: 'Next due', value: dueKey, cell: (r) => duePoint(r.t.due_date_est, r.t.due_hrs, r.t.due_ldg) },
    { key: 'remaining', label: 'Remaining', value: (r) => urgencyKey(r.s)[1], cell: (r) => remainingCell(r.s) },
    { key: 'status', label: 'Status', className: 'col-status', value: (r) => urgencyKey(r.s), cell: (r) => stateBadge(r.s.state) },
  ], {
    label: 'Fleet tasks',
    className: 'fleet-tasks',
    rowKey: (r) => r.t.id,
    sort: { key: q.get('sort') === 'due' ? 'due' : 'status', dir: 'asc' },
    empty: 'No tasks match these filters.',
  });

  container.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Fleet task list')), form, stateLegend('tasks'), listError, count, list.el);

  let rows = [];

  function draw() {
    const want = status.value;
    const aircraftId = plane.value;
    const needle = text.value.trim().toLowerCase();
    keepQuery({ status: want, aircraft: aircraftId, q: text.value.trim() });
    const shown = rows.filter((r) => (!want || r.s.state === want)
      && (!aircraftId || String(r.t.aircraft_id) === aircraftId)
      && (!needle || String(r.t.task_no ?? '').toLowerCase().includes(needle) || String(r.t.description ?? '').toLowerCase().includes(needle)));
    fill(count, `${shown.length} task${shown.length === 1 ? '' : 's'}${shown.length !== rows.length ? ` of ${rows.length}` : ''}`);
    list.setRows(shown);
  }

  async function load() {
    const answer = await fetchForTable(list.table, listError, { isCurrent: ctx.isCurrent, retry: load },
      () => Promise.all([api.get('/api/aircraft'), api.get('/api/fleet/tasks')]));
    if (answer === undefined) return;
    const [fleet, tasks] = answer;
    const clocks = new Map(fleet.map((a) => [a.id, { hours: a.total_time, landings: null }]));
    const wanted = q.get('aircraft') || '';
    fill(plane, h('option', { value: '' }, 'All aircraft'),
      fleet.slice().sort((a, b) => String(a.tail_number).localeCompare(String(b.tail_number)))
        .map((a) => h('option', { value: String(a.id), selected: String(a.id) === wanted }, a.tail_number)));
    const none = { hours: null, landings: null };
    rows = tasks.map((t) => ({ t, s: taskState(t, clocks.get(t.aircraft_id) || none, today) }));
    draw();
  }

  const drawSoon = debounce(draw, 250);
  text.addEventListener('input', drawSoon);
  status.addEventListener('change', drawSoon);
  plane.addEventListener('change', drawSoon);
  await load();
}

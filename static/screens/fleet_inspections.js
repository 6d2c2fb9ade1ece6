// The inspections of the whole fleet that need action: overdue and due soon, the most urgent
// first, filtered by state and aircraft; each opens on its aircraft's page, marked.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { field, fetchForTable } from '../forms.js';
import { inspectionState, stateBadge, stateLegend, remainingCell, urgencyKey, marginKey, localToday } from '../status.js';
import { dataTable } from '../table.js';
import { ensureTaskStyles, keepQuery, debounce, duePoint } from './tasks_common.js';

const CHOICES = [['', 'Overdue and due soon'], ['overdue', 'Overdue'], ['due_soon', 'Due soon']];

export async function render(container, ctx) {
  ensureTaskStyles();
  const q = ctx.query;
  const status = h('select', { name: 'status' }, CHOICES.map(([v, label]) => h('option', { value: v }, label)));
  status.value = CHOICES.some(([v]) => v === q.get('status')) ? q.get('status') : '';
  const plane = h('select', { name: 'aircraft' }, h('option', { value: '' }, 'All aircraft'));
  const form = h('form', { class: 'filters', 'aria-label': 'Inspection filters', onsubmit: (e) => { e.preventDefault(); draw(); } },
    field('Status', status).row, field('Aircraft', plane).row);
  const count = h('p', { class: 'list-count', 'aria-live': 'polite' });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const today = localToday();

  const list = dataTable([
    { key: 'aircraft', label: 'Aircraft', value: (r) => r.i.tail_number, cell: (r) => h('a', { class: 'tail', href: `/aircraft/${r.i.aircraft_id}` }, r.i.tail_number) },
    { key: 'inspection', label: 'Inspection', value: (r) => r.i.inspection_type,
      cell: (r) => [h('a', { href: `/aircraft/${r.i.aircraft_id}?inspection=${encodeURIComponent(r.i.id)}` }, r.i.inspection_type),
        r.i.description ? h('div', { class: 'muted small' }, r.i.description) : null] },
    { key: 'last', label: 'Last done', className: 'phone-hide', value: (r) => r.i.last_completed_date,
      cell: (r) => duePoint(r.i.last_completed_date, r.i.last_completed_hours, r.i.last_completed_landings) },
    { key: 'due', label: 'Next due', value: (r) => r.i.due_date, cell: (r) => duePoint(r.i.due_date, r.i.due_hours, r.i.due_landings) },
    { key: 'remaining', label: 'Remaining', value: (r) => marginKey(r.s), cell: (r) => remainingCell(r.s) },
    { key: 'status', label: 'Status', className: 'col-status', value: (r) => urgencyKey(r.s), cell: (r) => stateBadge(r.s.state) },
  ], {
    label: 'Fleet inspections',
    className: 'fleet-inspections',
    rowKey: (r) => r.i.id,
    sort: { key: 'status', dir: 'asc' },
    empty: 'No inspection of the fleet is overdue or due soon.',
  });

  container.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Fleet inspections')), form, stateLegend('inspections'), listError, count, list.el);

  let rows = [];

  function draw() {
    const aircraftId = plane.value;
    keepQuery({ status: status.value, aircraft: aircraftId });
    const shown = rows.filter((r) => (!status.value || r.i.status === status.value) && (!aircraftId || String(r.i.aircraft_id) === aircraftId));
    fill(count, `${shown.length} inspection${shown.length === 1 ? '' : 's'}`);
    list.setRows(shown);
  }

  async function fetchRows() {
    const [overdue, soon, fleet] = await Promise.all([
      api.get('/api/fleet/inspections?status=overdue'),
      api.get('/api/fleet/inspections?status=due_soon'),
      api.get('/api/aircraft'),
    ]);
    return { rows: [...overdue.map((i) => ({ ...i, status: 'overdue' })), ...soon.map((i) => ({ ...i, status: 'due_soon' }))], fleet };
  }

  async function load() {
    const answer = await fetchForTable(list.table, listError, { isCurrent: ctx.isCurrent, retry: load }, fetchRows);
    if (answer === undefined) return;
    const clocks = new Map(answer.fleet.map((a) => [a.id, { hours: a.total_time, landings: null }]));
    const wanted = q.get('aircraft') || '';
    fill(plane, h('option', { value: '' }, 'All aircraft'),
      answer.fleet.slice().sort((a, b) => String(a.tail_number).localeCompare(String(b.tail_number)))
        .map((a) => h('option', { value: String(a.id), selected: String(a.id) === wanted }, a.tail_number)));
    rows = answer.rows.map((i) => {
      // The hours margin only where the airframe clock drives it: the list has no engine clocks.
      const own = !i.time_source || String(i.time_source).toLowerCase() === 'airframe';
      const s = inspectionState(i, own ? clocks.get(i.aircraft_id) || {} : {}, today);
      return { i, s };
    });
    draw();
  }

  const drawSoon = debounce(draw, 200);
  status.addEventListener('change', drawSoon);
  plane.addEventListener('change', drawSoon);
  await load();
}

// The fleet: every aircraft with its hours, its most urgent inspection state and the number of
// its inspections overdue and due soon; the most urgent aircraft first.

import { api } from '../api.js';
import { h } from '../dom.js';
import { fmtHours, fmtText } from '../format.js';
import { fetchForTable } from '../forms.js';
import { STATE_RANK, stateBadge, stateLegend } from '../status.js';
import { dataTable } from '../table.js';
import { ensureStyles } from './aircraft_common.js';

// Inspections per aircraft in one state, from the fleet-wide list.
async function countsOf(status) {
  const rows = await api.get(`/api/fleet/inspections?status=${status}`);
  const counts = new Map();
  for (const r of rows) counts.set(r.aircraft_id, (counts.get(r.aircraft_id) || 0) + 1);
  return counts;
}

function stateOf(a, overdue, soon) {
  if (overdue > 0) return 'overdue';
  if (soon > 0) return 'due_soon';
  return a.inspection_count > 0 ? 'current' : 'none';
}

export async function render(container, ctx) {
  ensureStyles();
  const notice = h('p', { class: 'notice', role: 'status', hidden: !ctx.notice }, ctx.notice || '');
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const link = (r, status, n) => (n ? h('a', { href: `/fleet/inspections?status=${status}&aircraft=${r.a.id}` }, String(n)) : '0');
  const list = dataTable([
    { key: 'tail', label: 'Tail number', value: (r) => r.a.tail_number, cell: (r) => h('a', { class: 'tail', href: `/aircraft/${r.a.id}` }, r.a.tail_number) },
    { key: 'model', label: 'Make / model', value: (r) => [r.a.make, r.a.model].filter(Boolean).join(' '),
      cell: (r) => [[r.a.make, r.a.model].filter(Boolean).join(' ') || '—', r.a.year ? h('span', { class: 'muted' }, ` (${r.a.year})`) : null] },
    { key: 'hours', label: 'Hours', className: 'num', value: (r) => r.a.total_time, cell: (r) => fmtHours(r.a.total_time) },
    { key: 'status', label: 'Status', className: 'col-status', value: (r) => [STATE_RANK[r.state] ?? 3, -(r.overdue || 0), -(r.soon || 0), r.a.tail_number],
      cell: (r) => stateBadge(r.state) },
    { key: 'overdue', label: 'Overdue', className: 'num', value: (r) => r.overdue, cell: (r) => link(r, 'overdue', r.overdue) },
    { key: 'soon', label: 'Due soon', className: 'num', value: (r) => r.soon, cell: (r) => link(r, 'due_soon', r.soon) },
    { key: 'inspections', label: 'Inspections', className: 'num', value: (r) => r.a.inspection_count, cell: (r) => fmtText(r.a.inspection_count) },
    { key: 'events', label: 'Events', className: 'num', value: (r) => r.a.maintenance_count, cell: (r) => fmtText(r.a.maintenance_count) },
    { key: 'parts', label: 'Parts', className: 'num', value: (r) => r.a.parts_count, cell: (r) => fmtText(r.a.parts_count) },
  ], {
    label: 'Fleet',
    className: 'fleet',
    rowKey: (r) => r.a.id,
    sort: ctx.query.get('sort') === 'events' ? { key: 'events', dir: 'desc' } : { key: 'status', dir: 'asc' },
    empty: 'No aircraft yet. Add the first one with “New aircraft”.',
  });

  container.append(
    h('div', { class: 'screen-head' },
      h('h1', {}, 'Fleet'),
      h('div', { class: 'toolbar' },
        h('a', { class: 'button', href: '/fleet/inspections' }, 'Fleet inspections'),
        h('a', { class: 'button primary', href: '/aircraft/new' }, 'New aircraft'))),
    notice, listError,
    h('p', { class: 'list-count' }, 'Overdue and due soon count each aircraft’s inspections.'),
    stateLegend('inspections'),
    list.el);

  async function load() {
    const answer = await fetchForTable(list.table, listError, { isCurrent: ctx.isCurrent, retry: load },
      () => Promise.all([api.get('/api/aircraft'), countsOf('overdue'), countsOf('due_soon')]));
    if (answer === undefined) return;
    const [fleet, overdue, soon] = answer;
    list.setRows(fleet.map((a) => {
      const o = overdue.get(a.id) || 0;
      const s = soon.get(a.id) || 0;
      return { a, overdue: o, soon: s, state: stateOf(a, o, s) };
    }));
  }

  await load();
}

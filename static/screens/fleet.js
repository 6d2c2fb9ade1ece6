// The fleet: every aircraft with its hours, the most urgent inspection status and its counts.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { statusBadge, fmtHours, fmtText } from '../format.js';
import { fetchForTable } from '../forms.js';
import { ensureStyles } from './aircraft_common.js';

export async function render(container, ctx) {
  ensureStyles();
  const notice = h('p', { class: 'notice', role: 'status', hidden: !ctx.notice }, ctx.notice || '');
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const body = h('tbody');
  const table = h('table', { class: 'data fleet' },
    h('thead', {}, h('tr', {},
      h('th', { scope: 'col' }, 'Tail number'),
      h('th', { scope: 'col' }, 'Make / model'),
      h('th', { scope: 'col', class: 'num' }, 'Hours'),
      h('th', { scope: 'col' }, 'Status'),
      h('th', { scope: 'col', class: 'num' }, 'Inspections'),
      h('th', { scope: 'col', class: 'num' }, 'Events'),
      h('th', { scope: 'col', class: 'num' }, 'Parts'))),
    body);

  container.append(
    h('div', { class: 'screen-head' },
      h('h1', {}, 'Fleet'),
      h('div', { class: 'toolbar' }, h('a', { class: 'button primary', href: '/aircraft/new' }, 'New aircraft'))),
    notice, listError,
    h('div', { class: 'table-wrap' }, table));

  async function load() {
    const fleet = await fetchForTable(table, listError, { isCurrent: ctx.isCurrent, retry: load }, () => api.get('/api/aircraft'));
    if (fleet === undefined) return;
    if (fleet.length === 0) {
      fill(body, h('tr', {}, h('td', { colspan: '7', class: 'empty' }, 'No aircraft yet. Add the first one with “New aircraft”.')));
      return;
    }
    fill(body, fleet.map((a) => h('tr', { dataset: { aircraftId: String(a.id) } },
      h('td', {}, h('a', { class: 'tail', href: `/aircraft/${a.id}` }, a.tail_number)),
      h('td', {}, [a.make, a.model].filter(Boolean).join(' ') || '—', a.year ? h('span', { class: 'muted' }, ` (${a.year})`) : null),
      h('td', { class: 'num' }, fmtHours(a.total_time)),
      h('td', {}, statusBadge(a.alert)),
      h('td', { class: 'num' }, fmtText(a.inspection_count)),
      h('td', { class: 'num' }, fmtText(a.maintenance_count)),
      h('td', { class: 'num' }, fmtText(a.parts_count)))));
  }

  await load();
}

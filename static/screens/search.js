// Results of the global search from the top bar: aircraft, inspections, tasks and parts of the fleet,
// grouped, each linked to its aircraft.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText, statusBadge } from '../format.js';
import { field } from '../forms.js';
import { ensureTaskStyles, keepQuery } from './tasks_common.js';

function group(title, rows, columns, rowOf, emptyText) {
  return h('section', { class: 'result-group', 'aria-label': title },
    h('h2', {}, `${title} (${rows.length})`),
    rows.length === 0
      ? h('p', { class: 'muted' }, emptyText)
      : h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
        h('thead', {}, h('tr', {}, columns.map((c) => h('th', { scope: 'col' }, c)))),
        h('tbody', {}, rows.map(rowOf)))));
}

export async function render(container, ctx) {
  ensureTaskStyles();
  const input = h('input', { type: 'search', name: 'q', value: ctx.query.get('q') || '' });
  const type = h('select', { name: 'type' },
    [['all', 'Everything'], ['aircraft', 'Aircraft'], ['inspections', 'Inspections and tasks'], ['parts', 'Parts']].map(([v, label]) => h('option', { value: v }, label)));
  type.value = ctx.query.get('type') || 'all';
  const form = h('form', { class: 'filters', role: 'search', 'aria-label': 'Search the fleet' },
    h('div', { class: 'field grow' }, field('Search for', input).row), field('In', type).row,
    h('button', { type: 'submit', class: 'primary' }, 'Search'));
  const results = h('div', { 'aria-live': 'polite' });
  container.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Search')), form, results);

  async function load() {
    const text = input.value;
    keepQuery({ q: text, type: type.value === 'all' ? '' : type.value });
    if (text.trim().length < 2) {
      fill(results, h('p', { class: 'muted' }, 'Type at least two characters.'));
      return;
    }
    results.setAttribute('aria-busy', 'true');
    let answer;
    try {
      answer = await api.get(`/api/search?q=${encodeURIComponent(text)}&type=${encodeURIComponent(type.value)}`);
    } catch (error) {
      if (!ctx.isCurrent()) return;
      fill(results, h('p', { class: 'form-error', role: 'alert' }, error.message));
      return;
    } finally {
      results.removeAttribute('aria-busy');
    }
    if (!ctx.isCurrent()) return;
    ctx.setTitle(`Search “${text.trim()}”`);
    const inspections = answer.inspections.filter((r) => !r.is_task);
    const tasks = answer.inspections.filter((r) => r.is_task);
    const tail = (r, href) => h('a', { class: 'tail', href }, r.tail_number);
    fill(results,
      h('p', { class: 'list-count' }, `${answer.total} result${answer.total === 1 ? '' : 's'}`),
      ['all', 'aircraft'].includes(type.value) ? group('Aircraft', answer.aircraft || [], ['Tail number', 'Make', 'Model', 'Year', 'Serial number'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.id}`)), h('td', {}, fmtText(r.make)), h('td', {}, fmtText(r.model)),
        h('td', {}, fmtText(r.year)), h('td', {}, fmtText(r.serial_number))), 'No aircraft matches.') : null,
      !['parts', 'aircraft'].includes(type.value) ? group('Inspections', inspections, ['Aircraft', 'Inspection', 'Description', 'Due', 'Status'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.aircraft_id}`)),
        h('td', {}, r.inspection_type), h('td', {}, fmtText(r.description)),
        h('td', { class: 'nowrap' }, fmtText(r.due_date)), h('td', {}, statusBadge(r.status))), 'No inspection matches.') : null,
      !['parts', 'aircraft'].includes(type.value) ? group('Tasks', tasks, ['Aircraft', 'Task', 'Description', 'Section', 'Due', 'Status'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.aircraft_id}/tasks?q=${encodeURIComponent(r.inspection_type ?? '')}`)),
        h('td', { class: 'nowrap' }, h('span', { class: 'task-no' }, r.inspection_type)), h('td', {}, r.description),
        h('td', {}, fmtText(r.ata_section)), h('td', { class: 'nowrap' }, fmtText(r.due_date)), h('td', {}, statusBadge(r.status))), 'No task matches.') : null,
      !['inspections', 'aircraft'].includes(type.value) ? group('Parts', answer.parts, ['Aircraft', 'Task', 'Description', 'Part number', 'Serial number', 'Position'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.aircraft_id}/parts?q=${encodeURIComponent(r.part_serial || r.task_no || '')}`)),
        h('td', { class: 'nowrap' }, h('span', { class: 'task-no' }, r.task_no)), h('td', {}, r.description),
        h('td', {}, fmtText(r.part_number)), h('td', {}, fmtText(r.part_serial)), h('td', {}, fmtText(r.position))), 'No part matches.') : null);
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    load();
  });
  type.addEventListener('change', load);
  await load();
}

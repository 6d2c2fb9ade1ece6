// Results of the global search from the top bar: aircraft, inspections, tasks and parts of the fleet,
// grouped, each linked to its aircraft.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText } from '../format.js';
import { stateBadge, STATE_RANK } from '../status.js';
import { dataTable } from '../table.js';
import { field } from '../forms.js';
import { ensureTaskStyles, keepQuery } from './tasks_common.js';

// A group of results: a sortable table drawn near the viewport only (a short search text can
// match thousands of tasks).
function group(title, rows, columns, emptyText, className) {
  if (rows.length === 0) {
    return h('section', { class: 'result-group', 'aria-label': title }, h('h2', {}, `${title} (0)`), h('p', { class: 'muted' }, emptyText));
  }
  const table = dataTable(columns, { label: `${title} found`, className, rowKey: (r) => r.id });
  table.setRows(rows);
  return h('section', { class: 'result-group', 'aria-label': title }, h('h2', {}, `${title} (${rows.length})`), table.el);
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
  const results = h('div');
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
      h('p', { class: 'list-count', role: 'status' }, `${answer.total} result${answer.total === 1 ? '' : 's'}`),
      ['all', 'aircraft'].includes(type.value) ? group('Aircraft', answer.aircraft, [
        { key: 'tail', label: 'Tail number', value: (r) => r.tail_number, cell: (r) => tail(r, `/aircraft/${r.id}`) },
        { key: 'make', label: 'Make', value: (r) => r.make, cell: (r) => fmtText(r.make) },
        { key: 'model', label: 'Model', value: (r) => r.model, cell: (r) => fmtText(r.model) },
        { key: 'year', label: 'Year', value: (r) => r.year, cell: (r) => fmtText(r.year) },
        { key: 'serial', label: 'Serial number', value: (r) => r.serial_number, cell: (r) => fmtText(r.serial_number) },
      ], 'No aircraft matches.', 'search-aircraft') : null,
      // Each result opens the item itself on its aircraft's screen, marked.
      !['parts', 'aircraft'].includes(type.value) ? group('Inspections', inspections, [
        { key: 'aircraft', label: 'Aircraft', value: (r) => r.tail_number, cell: (r) => tail(r, `/aircraft/${r.aircraft_id}`) },
        { key: 'inspection', label: 'Inspection', value: (r) => r.inspection_type,
          cell: (r) => h('a', { href: `/aircraft/${r.aircraft_id}?inspection=${encodeURIComponent(r.id)}` }, r.inspection_type) },
        { key: 'description', label: 'Description', value: (r) => r.description, cell: (r) => fmtText(r.description) },
        { key: 'due', label: 'Due', className: 'nowrap', value: (r) => r.due_date, cell: (r) => fmtText(r.due_date) },
        { key: 'status', label: 'Status', className: 'col-status', value: (r) => STATE_RANK[r.status] ?? 3, cell: (r) => stateBadge(r.due_date || r.due_hours ? r.status : 'none') },
      ], 'No inspection matches.', 'search-inspections') : null,
      !['parts', 'aircraft'].includes(type.value) ? group('Tasks', tasks, [
        { key: 'aircraft', label: 'Aircraft', value: (r) => r.tail_number, cell: (r) => tail(r, `/aircraft/${r.aircraft_id}`) },
        { key: 'task', label: 'Task', className: 'nowrap', value: (r) => r.inspection_type,
          cell: (r) => h('a', { class: 'task-no', href: `/aircraft/${r.aircraft_id}/tasks?task=${encodeURIComponent(r.task_id ?? r.id)}` }, r.inspection_type) },
        { key: 'description', label: 'Description', value: (r) => r.description, cell: (r) => r.description },
        { key: 'section', label: 'Section', value: (r) => r.ata_section, cell: (r) => fmtText(r.ata_section) },
        { key: 'due', label: 'Due', className: 'nowrap', value: (r) => r.due_date, cell: (r) => fmtText(r.due_date) },
      ], 'No task matches.', 'search-tasks') : null,
      !['inspections', 'aircraft'].includes(type.value) ? group('Parts', answer.parts, [
        { key: 'aircraft', label: 'Aircraft', value: (r) => r.tail_number, cell: (r) => tail(r, `/aircraft/${r.aircraft_id}`) },
        { key: 'task', label: 'Task', className: 'nowrap', value: (r) => r.task_no,
          cell: (r) => h('a', { class: 'task-no', href: `/aircraft/${r.aircraft_id}/parts?part=${encodeURIComponent(r.id)}` }, r.task_no) },
        { key: 'description', label: 'Description', value: (r) => r.description, cell: (r) => r.description },
        { key: 'part', label: 'Part number', value: (r) => r.part_number, cell: (r) => fmtText(r.part_number) },
        { key: 'serial', label: 'Serial number', value: (r) => r.part_serial, cell: (r) => fmtText(r.part_serial) },
        { key: 'position', label: 'Position', value: (r) => r.position, cell: (r) => fmtText(r.position) },
      ], 'No part matches.', 'search-parts') : null);
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    load();
  });
  type.addEventListener('change', load);
  await load();
}

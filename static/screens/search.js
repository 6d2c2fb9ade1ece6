// Results of the global search from the top bar: inspections, tasks and parts of the whole fleet,
// grouped, each linked to its aircraft.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText } from '../format.js';
import { stateBadge } from '../status.js';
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
    [['all', 'Everything'], ['inspections', 'Inspections and tasks'], ['parts', 'Parts']].map(([v, label]) => h('option', { value: v }, label)));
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
    // Aircraft matches, where the service finds them: their own list or rows of kind "aircraft".
    const all = Array.isArray(answer.inspections) ? answer.inspections : [];
    const planes = [...(Array.isArray(answer.aircraft) ? answer.aircraft : []), ...all.filter((r) => r.kind === 'aircraft')];
    const inspections = all.filter((r) => !r.is_task && r.kind !== 'aircraft');
    const tasks = all.filter((r) => r.is_task);
    const parts = Array.isArray(answer.parts) ? answer.parts : [];
    const total = typeof answer.total === 'number' ? answer.total : planes.length + all.length + parts.length;
    const tail = (r, href) => h('a', { class: 'tail', href }, r.tail_number);
    fill(results,
      h('p', { class: 'list-count' }, `${total} result${total === 1 ? '' : 's'}`),
      planes.length ? group('Aircraft', planes, ['Tail number', 'Make / model', 'Status'], (r) => {
        const aid = r.aircraft_id ?? r.id;
        return h('tr', {},
          h('td', {}, h('a', { class: 'tail', href: `/aircraft/${aid}` }, r.tail_number)),
          h('td', {}, [r.make, r.model].filter(Boolean).join(' ') || '—'),
          h('td', {}, r.status || r.alert ? stateBadge(r.status || r.alert) : '—'));
      }, '') : null,
      // Each result opens the item itself on its aircraft's screen, marked.
      type.value !== 'parts' ? group('Inspections', inspections, ['Aircraft', 'Inspection', 'Description', 'Due', 'Status'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.aircraft_id}`)),
        h('td', {}, h('a', { href: `/aircraft/${r.aircraft_id}?inspection=${encodeURIComponent(r.id)}` }, r.inspection_type)), h('td', {}, fmtText(r.description)),
        h('td', { class: 'nowrap' }, fmtText(r.due_date)), h('td', {}, stateBadge(r.due_date || r.due_hours ? r.status : 'none'))), 'No inspection matches.') : null,
      type.value !== 'parts' ? group('Tasks', tasks, ['Aircraft', 'Task', 'Description', 'Section', 'Due', 'Status'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.aircraft_id}`)),
        h('td', { class: 'nowrap' }, h('a', { class: 'task-no', href: `/aircraft/${r.aircraft_id}/tasks?task=${encodeURIComponent(r.task_id ?? r.id)}` }, r.inspection_type)), h('td', {}, r.description),
        h('td', {}, fmtText(r.ata_section)), h('td', { class: 'nowrap' }, fmtText(r.due_date)), h('td', {}, stateBadge(r.status))), 'No task matches.') : null,
      type.value !== 'inspections' ? group('Parts', parts, ['Aircraft', 'Task', 'Description', 'Part number', 'Serial number', 'Position'], (r) => h('tr', {},
        h('td', {}, tail(r, `/aircraft/${r.aircraft_id}`)),
        h('td', { class: 'nowrap' }, h('a', { class: 'task-no', href: `/aircraft/${r.aircraft_id}/parts?part=${encodeURIComponent(r.id)}` }, r.task_no)), h('td', {}, r.description),
        h('td', {}, fmtText(r.part_number)), h('td', {}, fmtText(r.part_serial)), h('td', {}, fmtText(r.position))), 'No part matches.') : null);
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    load();
  });
  type.addEventListener('change', load);
  await load();
}

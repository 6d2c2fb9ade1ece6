// Every task of the fleet with its own classification: overdue, due soon within the windows the
// user sets (days, hours, landings), or current; filtered by status. Long lists are drawn in
// pieces so the page stays quick with tens of thousands of tasks.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText, statusBadge } from '../format.js';
import { field } from '../forms.js';
import { ensureTaskStyles, duePoint, keepQuery } from './tasks_common.js';
import { whyButton } from './forecast_explain.js';

const PAGE = 500;

export async function render(container, ctx) {
  ensureTaskStyles();
  const q = ctx.query;
  const status = h('select', { name: 'status' },
    [['', 'All'], ['overdue', 'Overdue'], ['due_soon', 'Due soon'], ['current', 'Current']].map(([v, label]) => h('option', { value: v }, label)));
  status.value = q.get('status') || '';
  const num = (name, label, value, whole) => field(label, {
    name, type: 'number', min: '0', step: whole ? '1' : 'any', inputmode: whole ? 'numeric' : 'decimal', value: q.get(name) || value, required: true,
  });
  const days = num('soon_days', 'Due soon within (days)', '30', true);
  const hours = num('soon_hrs', '… or hours', '50', false);
  const landings = num('soon_ldg', '… or landings', '50', true);
  const apply = h('button', { type: 'submit', class: 'primary' }, 'Show');
  const form = h('form', { class: 'filters', 'aria-label': 'Fleet task filters' },
    field('Status', status).row, days.row, hours.row, landings.row, apply);
  const count = h('p', { class: 'list-count', 'aria-live': 'polite' });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const body = h('tbody');
  const table = h('table', { class: 'data fleet-tasks' },
    h('thead', {}, h('tr', {}, ['Aircraft', 'Task', 'Description', 'Section', 'Last done', 'Next due', 'Remaining', 'Status']
      .map((c) => h('th', { scope: 'col' }, c)))),
    body);
  const more = h('button', { type: 'button', class: 'ghost', hidden: true }, 'Show more');
  container.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Fleet task list')), form, listError, count,
    h('div', { class: 'table-wrap' }, table), h('p', {}, more));

  let rows = [];
  let shown = 0;

  function rowOf(t) {
    return h('tr', { dataset: { taskId: String(t.id) } },
      h('td', {}, h('a', { class: 'tail', href: `/aircraft/${t.aircraft_id}/tasks?q=${encodeURIComponent(t.task_no ?? '')}` }, t.tail_number)),
      h('td', { class: 'nowrap' }, h('span', { class: 'task-no' }, t.task_no)),
      h('td', {}, t.description),
      h('td', {}, fmtText(t.ata_section)),
      h('td', {}, duePoint(t.last_done_date, t.last_done_hrs, t.last_done_ldg)),
      h('td', {}, duePoint(t.due_date_est, t.due_hrs, t.due_ldg), whyButton('task', t.id, t.task_no)),
      h('td', {}, duePoint(null, t.remaining_hrs, t.remaining_ldg)),
      h('td', {}, statusBadge(t.item_status)));
  }

  function drawMore() {
    const next = rows.slice(shown, shown + PAGE);
    body.append(...next.map(rowOf));
    shown += next.length;
    more.hidden = shown >= rows.length;
    fill(more, `Show ${Math.min(PAGE, rows.length - shown)} more of ${rows.length - shown}`);
    fill(count, `${rows.length} task${rows.length === 1 ? '' : 's'}${shown < rows.length ? `, first ${shown} shown` : ''}`);
  }

  async function load() {
    listError.hidden = true;
    const params = { status: status.value, soon_days: days.input.value, soon_hrs: hours.input.value, soon_ldg: landings.input.value };
    keepQuery(params);
    const qs = new URLSearchParams(Object.entries(params).filter(([, v]) => v !== '')).toString();
    table.setAttribute('aria-busy', 'true');
    apply.disabled = true;
    try {
      rows = await api.get(`/api/fleet/tasks${qs ? `?${qs}` : ''}`);
    } catch (error) {
      if (!ctx.isCurrent()) return;
      fill(listError, error.message);
      listError.hidden = false;
      return;
    } finally {
      table.removeAttribute('aria-busy');
      apply.disabled = false;
    }
    if (!ctx.isCurrent()) return;
    shown = 0;
    fill(body);
    if (rows.length === 0) {
      fill(body, h('tr', {}, h('td', { colspan: '8', class: 'empty' }, 'No tasks with this status.')));
      fill(count, '0 tasks');
      more.hidden = true;
      return;
    }
    drawMore();
  }

  more.addEventListener('click', drawMore);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    load();
  });
  status.addEventListener('change', load);
  await load();
}

// Every task of the fleet in the one status language, what needs action first; filtered by
// status, aircraft and text in the page (one fetch, nothing fetched again while typing), sorted
// by any column, drawn near the viewport only so tens of thousands of rows stay quick.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { fmtText } from '../format.js';
import { field, fetchForTable, showRetry } from '../forms.js';
import { STATES, STATE_WORDS, taskState, stateBadge, stateLegend, remainingCell, urgencyKey, marginKey, localToday } from '../status.js';
import { dataTable } from '../table.js';
import { ensureTaskStyles, duePoint, keepQuery, debounce } from './tasks_common.js';
import { whyButton } from './forecast_explain.js';

// Next due as a sort key: the due date (those due by hours or landings only come last).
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
    { key: 'due', label: 'Next due', value: dueKey, cell: (r) => [duePoint(r.t.due_date_est, r.t.due_hrs, r.t.due_ldg), whyButton('task', r.t.id, r.t.task_no)] },
    { key: 'remaining', label: 'Remaining', value: (r) => marginKey(r.s), cell: (r) => remainingCell(r.s) },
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

  function draw(progress = '') {
    const want = status.value;
    const aircraftId = plane.value;
    const needle = text.value.trim().toLowerCase();
    keepQuery({ status: want, aircraft: aircraftId, q: text.value.trim() });
    const shown = rows.filter((r) => (!want || r.s.state === want)
      && (!aircraftId || String(r.t.aircraft_id) === aircraftId)
      && (!needle || String(r.t.task_no ?? '').toLowerCase().includes(needle) || String(r.t.description ?? '').toLowerCase().includes(needle)));
    fill(count, `${shown.length} task${shown.length === 1 ? '' : 's'}${shown.length !== rows.length ? ` of ${rows.length}` : ''}${typeof progress === 'string' ? progress : ''}`);
    list.setRows(shown);
  }

  // Aircraft by aircraft, a few at a time: the first rows show as soon as one aircraft's list is
  // in, and no single answer is big enough to hold the page up while it is read.
  async function load() {
    const fleet = await fetchForTable(list.table, listError, { isCurrent: ctx.isCurrent, retry: load }, () => api.get('/api/aircraft'));
    if (fleet === undefined) return;
    const wanted = q.get('aircraft') || '';
    fill(plane, h('option', { value: '' }, 'All aircraft'),
      fleet.slice().sort((a, b) => String(a.tail_number).localeCompare(String(b.tail_number)))
        .map((a) => h('option', { value: String(a.id), selected: String(a.id) === wanted }, a.tail_number)));
    rows = [];
    let done = 0;
    let failed = null;
    let timer = null;
    const redraw = () => {
      timer = null;
      if (ctx.isCurrent()) draw(done < fleet.length ? `, ${done} of ${fleet.length} aircraft loaded…` : '');
    };
    // The chosen aircraft first: it is what the user waits for.
    const queue = fleet.slice().sort((a, b) => (String(b.id) === wanted) - (String(a.id) === wanted));
    list.table.setAttribute('aria-busy', 'true');
    const worker = async () => {
      while (queue.length && ctx.isCurrent()) {
        const a = queue.shift();
        let answer;
        try {
          answer = await api.get(`/api/aircraft/${encodeURIComponent(a.id)}/imported-tasks`);
        } catch (error) {
          failed = error;
          continue;
        } finally {
          done++;
        }
        if (!ctx.isCurrent()) return;
        const first = rows.length === 0;
        const clocks = { hours: a.total_time, landings: null };
        for (const t of answer.tasks) {
          // The aircraft's list rows do not name their aircraft.
          t.aircraft_id = a.id;
          t.tail_number = a.tail_number;
          rows.push({ t, s: taskState(t, clocks, today) });
        }
        // The first aircraft's rows show at once; the rest join a few times a second.
        if (first) redraw();
        else if (!timer) timer = setTimeout(redraw, 250);
      }
    };
    // One aircraft alone first, so that its rows are painted before the others are read.
    const rest = queue.splice(1);
    await worker();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    queue.push(...rest);
    await Promise.all([worker(), worker(), worker(), worker()]);
    if (!ctx.isCurrent()) return;
    list.table.removeAttribute('aria-busy');
    clearTimeout(timer);
    redraw();
    if (failed) showRetry(listError, `Not every aircraft's tasks could be loaded: ${failed.message}`, load);
  }

  const drawSoon = debounce(draw, 250);
  text.addEventListener('input', drawSoon);
  status.addEventListener('change', drawSoon);
  plane.addEventListener('change', drawSoon);
  await load();
}

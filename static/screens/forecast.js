// The forecast: when each item will come due, drawn as a timeline (rows per aircraft for the
// fleet, per driver for one aircraft), each item opening its explanation; on an aircraft, a
// planned visit turned into a package.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { stateBadge as statusBadge } from '../status.js';
import { showMessage } from '../forms.js';

const SVG = 'http://www.w3.org/2000/svg';
const RANGES = [30, 90, 180, 365];
const FLEET_PAGE = 2000;
const COLOURS = { overdue: '#DC2626', due_soon: '#D97706', current: '#16A34A' };
const DRIVER_WORDS = { calendar: 'Calendar', hours: 'Hours', landings: 'Landings' };

function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) if (v !== undefined && v !== null) el.setAttribute(k, String(v));
  for (const c of children.flat()) if (c !== null && c !== undefined) el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return el;
}

function utcDay(text) {
  const [y, m, d] = text.split('-').map(Number);
  return Date.UTC(y, m - 1, d) / 86400000;
}

function isoOfDay(day) {
  return new Date(day * 86400000).toISOString().slice(0, 10);
}

// Tick days from today: each Monday for weeks, each first of the month for months.
export function ticks(todayText, days, grouping) {
  const today = utcDay(todayText);
  const out = [];
  for (let d = today; d <= today + days; d++) {
    const date = new Date(d * 86400000);
    if (grouping === 'week' ? date.getUTCDay() === 1 : date.getUTCDate() === 1) out.push(d - today);
  }
  return out;
}

function itemLabel(item) {
  return `${item.title ?? ''} ${item.description ?? ''}`.trim();
}

export function explain(item) {
  const dialog = h('dialog', { class: 'explain-dialog', 'aria-labelledby': 'explain-title' },
    h('h2', { id: 'explain-title' }, itemLabel(item)),
    h('p', {}, statusBadge(item.status), ' ', item.tail_number, ' · ',
      item.projected_date ? `projected ${item.projected_date} by ${(DRIVER_WORDS[item.driver] || '').toLowerCase()}` : 'no projected date'),
    h('p', { class: 'explanation' }, item.explanation),
    item.tolerance_until ? h('p', { class: 'muted' }, `Tolerance until ${item.tolerance_until}`) : null,
    h('form', { method: 'dialog' }, h('button', { type: 'submit' }, 'Close')));
  document.body.append(dialog);
  dialog.addEventListener('close', () => dialog.remove());
  dialog.showModal();
}

function timeline(items, { today, days, grouping, rows, rowOf }) {
  const width = 900;
  const left = 120;
  const rowHeight = 28;
  const top = 22;
  const height = top + rows.length * rowHeight + 24;
  const overdueWidth = 100;  // room for its label beside the first date
  const x = (d) => left + overdueWidth + (d / days) * (width - left - overdueWidth - 10);
  const start = utcDay(today);
  const marks = ticks(today, days, grouping);
  const perCell = new Map();
  const dots = items.map((item) => {
    const row = rows.indexOf(rowOf(item));
    const d = item.projected_date ? utcDay(item.projected_date) - start : null;
    const overdue = item.status === 'overdue' || d === null || d < 0;
    const cx = overdue ? left + overdueWidth / 2 : x(d);
    const key = `${row}:${Math.round(cx / 6)}`;
    const n = perCell.get(key) || 0;
    perCell.set(key, n + 1);
    const cy = top + row * rowHeight + rowHeight / 2 + ((n % 3) - 1) * 6;
    const dot = svg('circle', { class: `forecast-dot status-${item.status}`, cx, cy, r: 5, fill: COLOURS[item.status] || COLOURS.current,
      stroke: '#0F172A', 'stroke-width': 0.5, tabindex: 0, role: 'button',
      'aria-label': `${item.tail_number} ${itemLabel(item)}: ${item.projected_date ?? 'no date'}, ${item.status.replace('_', ' ')}`,
      'data-item': `${item.kind}-${item.id}` },
    svg('title', {}, `${item.tail_number} ${itemLabel(item)} — ${item.projected_date} (${item.driver})`));
    dot.addEventListener('click', () => explain(item));
    dot.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); explain(item); } });
    return dot;
  });
  return svg('svg', { class: 'forecast-timeline', viewBox: `0 0 ${width} ${height}`, role: 'group',
    'aria-label': `Forecast timeline: ${items.length} items in the next ${days} days` },
  svg('text', { x: left + overdueWidth / 2, y: 14, 'text-anchor': 'middle', fill: '#DC2626', 'font-size': 13 }, 'Overdue'),
  marks.map((d) => svg('g', {},
    svg('line', { x1: x(d), x2: x(d), y1: top - 4, y2: height - 20, stroke: '#E2E8F0' }),
    svg('text', { x: x(d), y: 14, 'text-anchor': 'middle', 'font-size': 13 }, isoOfDay(start + d).slice(5)))),
  rows.map((r, i) => svg('g', {},
    svg('line', { x1: left, x2: width - 4, y1: top + (i + 1) * rowHeight, y2: top + (i + 1) * rowHeight, stroke: '#F1F5F9' }),
    svg('text', { x: left - 8, y: top + i * rowHeight + rowHeight / 2 + 4, 'text-anchor': 'end' }, r))),
  dots);
}

function itemTable(items, withTail) {
  // On a phone the rows stack, each cell with its column's name.
  const cell = (label, ...content) => h('td', { 'data-label': label }, ...content);
  return h('table', { class: 'data stacked forecast-list' },
    h('thead', {}, h('tr', {}, withTail ? h('th', {}, 'Aircraft') : null, h('th', {}, 'Item'), h('th', {}, 'Projected'),
      h('th', {}, 'Days'), h('th', {}, 'Driver'), h('th', {}, 'Status'), h('th', {}, 'Why'))),
    h('tbody', {}, items.map((item) => h('tr', { 'data-item': `${item.kind}-${item.id}` },
      withTail ? cell('Aircraft', h('a', { href: `/aircraft/${item.aircraft_id}/forecast` }, item.tail_number)) : null,
      cell('Item', itemLabel(item)),
      cell('Projected', item.projected_date ?? '—'),
      cell('Days', item.days_remaining ?? '—'),
      cell('Driver', DRIVER_WORDS[item.driver] ?? '—'),
      cell('Status', statusBadge(item.status)),
      cell('Why', h('button', { type: 'button', class: 'link', onclick: () => explain(item) }, 'Why?'))))));
}

function utilisationLine(u) {
  if (!u) return null;
  const words = u.has_utilisation
    ? `${u.hours_per_day ?? '—'} h/day, ${u.landings_per_day ?? '—'} landings/day${u.planned ? ' (planned)' : ' (last 90 days)'}`
    : 'No utilisation yet: fewer than two clock readings a week apart in the last 90 days.';
  return h('p', { class: 'muted utilisation' }, 'Utilisation: ', words);
}

function visitPlanner(aircraftId, notice) {
  const date = h('input', { type: 'date', name: 'visit_date' });
  const hours = h('input', { type: 'number', name: 'visit_hours', step: '0.1', min: 0, placeholder: 'or airframe hours' });
  const afterDays = h('input', { type: 'number', name: 'after_days', min: 0, step: 1, value: '0' });
  const afterHours = h('input', { type: 'number', name: 'after_hours', min: 0, step: '0.1', value: '0' });
  const results = h('div', { class: 'visit-results' });
  const findButton = h('button', { type: 'submit' }, 'Find items');
  const form = h('form', { class: 'visit-form' },
    h('label', {}, 'Visit date ', date), h('label', {}, 'or at airframe hours ', hours),
    h('label', {}, 'Also items due within (days) ', afterDays), h('label', {}, 'or (hours) ', afterHours),
    findButton);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    showMessage(notice, '');
    const body = {};
    if (date.value) body.visit_date = date.value;
    if (hours.value) body.visit_hours = Number(hours.value);
    body.after_days = Number(afterDays.value || 0);
    body.after_hours = Number(afterHours.value || 0);
    findButton.disabled = true;
    findButton.setAttribute('aria-busy', 'true');
    try {
      const plan = await api.post(`/api/aircraft/${aircraftId}/visit-plan`, body);
      showPlan(plan);
    } catch (err) {
      showMessage(notice, err.message);
    } finally {
      findButton.disabled = false;
      findButton.removeAttribute('aria-busy');
    }
  });

  function showPlan(plan) {
    if (plan.items.length === 0) {
      fill(results, h('p', { class: 'muted' }, 'Nothing falls due by then.'));
      return;
    }
    const boxes = plan.items.map((item) => h('input', { type: 'checkbox', checked: true, 'aria-label': `Include ${itemLabel(item)}` }));
    const create = h('button', { type: 'button', class: 'primary' }, 'Create package');
    create.addEventListener('click', async () => {
      const chosen = plan.items.filter((_, i) => boxes[i].checked).map((item) => ({ kind: item.kind, id: item.id }));
      if (chosen.length === 0) {
        showMessage(notice, 'Choose at least one item.');
        return;
      }
      create.disabled = true;
      create.setAttribute('aria-busy', 'true');
      try {
        const made = await api.post(`/api/aircraft/${aircraftId}/visit-package`, { visit_date: plan.visit_date, items: chosen });
        fill(results, h('p', { class: 'notice', role: 'status' }, `Package ${made.task_no} created with ${made.child_count} items. `,
          h('a', { href: `/aircraft/${aircraftId}/packages/${made.package_id}` }, 'Open the package')));
      } catch (err) {
        showMessage(notice, err.message);
        create.disabled = false;
        create.removeAttribute('aria-busy');
      }
    });
    fill(results,
      h('p', {}, `${plan.items.length} item${plan.items.length === 1 ? '' : 's'} fall due by the visit`,
        plan.visit_date ? ` on ${plan.visit_date}` : '', plan.visit_hours ? ` (about ${plan.visit_hours} h)` : '', '.'),
      h('ul', { class: 'visit-items' }, plan.items.map((item, i) => h('li', {},
        h('label', {}, boxes[i], ' ', itemLabel(item), ' — ', item.projected_date ?? 'no date', ' ', statusBadge(item.status))))),
      create);
  }
  return h('section', { class: 'card-box', 'aria-labelledby': 'visit-title' },
    h('h2', { id: 'visit-title' }, 'Plan a visit'), form, results);
}

// Planned utilisation (administrators set it; it wins over the measured rates) and the latest
// clock readings the rates come from.
function utilisationPanel(aircraftId, ctx, notice, reload) {
  const box = h('section', { class: 'card-box', 'aria-labelledby': 'utilisation-title' });
  const SOURCES = { times: 'Times update', edit: 'Aircraft edit', event: 'Maintenance event', signoff: 'Sign-off', inspection: 'Inspection sign-off', import: 'Import' };
  async function show() {
    let u;
    try {
      u = await api.get(`/api/aircraft/${aircraftId}/utilisation`);
    } catch (err) {
      showMessage(notice, err.message);
      return;
    }
    const plan = u.planned || {};
    const input = (name, value, label) => h('label', {}, label, ' ',
      h('input', { type: 'number', name, min: 0, step: '0.01', value: value ?? '', disabled: ctx.user?.role !== 'admin' }));
    const form = h('form', { class: 'utilisation-form' },
      input('hours_per_day', plan.hours_per_day, 'Hours per day'),
      input('landings_per_day', plan.landings_per_day, 'Landings per day'),
      input('apu_hours_per_day', plan.apu_hours_per_day, 'APU hours per day'),
      input('apu_cycles_per_day', plan.apu_cycles_per_day, 'APU cycles per day'),
      ctx.user?.role === 'admin' ? h('button', { type: 'submit' }, 'Save plan') : h('span', { class: 'muted' }, 'Only an administrator sets the plan.'));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const body = {};
      for (const el of form.querySelectorAll('input')) body[el.name] = el.value === '' ? null : Number(el.value);
      try {
        await api.put(`/api/aircraft/${aircraftId}/utilisation`, body);
        showMessage(notice, 'Planned utilisation saved.');
        await show();
        await reload();
      } catch (err) {
        showMessage(notice, err.message);
      }
    });
    fill(box, h('h2', { id: 'utilisation-title' }, 'Utilisation'),
      h('p', { class: 'muted' }, 'Measured as the least-squares slope through the clock readings of the last 90 days; a planned rate, when set, takes its place. Leave a field empty to use the measured rate.'),
      form,
      h('details', {}, h('summary', {}, `Latest clock readings (${u.readings.length})`),
        u.readings.length === 0 ? h('p', { class: 'muted' }, 'No readings yet.')
          : h('table', { class: 'data' }, h('thead', {}, h('tr', {}, h('th', {}, 'Date'), h('th', {}, 'Hours'), h('th', {}, 'Landings'), h('th', {}, 'From'))),
            h('tbody', {}, u.readings.map((r) => h('tr', {}, h('td', {}, r.reading_date), h('td', {}, r.total_time ?? '—'),
              h('td', {}, r.total_landings ?? '—'), h('td', {}, SOURCES[r.source] || r.source)))))));
  }
  show();
  return box;
}

export async function render(container, ctx) {
  const aircraftId = ctx.params.aircraft_id;
  const query = new URLSearchParams(location.search);
  let days = RANGES.includes(Number(query.get('days'))) ? Number(query.get('days')) : 90;
  let grouping = query.get('group') === 'month' ? 'month' : 'week';
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const chartBox = h('div', { class: 'forecast-chart' });
  const listBox = h('div', {});
  const head = h('h1', {}, aircraftId ? 'Forecast' : 'Fleet forecast');
  const rangeButtons = RANGES.map((n) => h('button', { type: 'button', 'aria-pressed': String(n === days), onclick: () => { days = n; load(); } }, `${n} days`));
  const groupSelect = h('select', { 'aria-label': 'Group by', onchange: () => { grouping = groupSelect.value; load(); } },
    h('option', { value: 'week' }, 'By week'), h('option', { value: 'month' }, 'By month'));
  groupSelect.value = grouping;
  const utilisation = h('div', {});
  const pdfLink = aircraftId ? h('a', { class: 'button', download: '', href: `/api/aircraft/${aircraftId}/report/projected-due-list?days=${days}` }, 'Due list by projected date (PDF)') : null;
  container.append(
    h('div', { class: 'screen-head' }, head, h('div', { class: 'toolbar' }, rangeButtons, groupSelect, pdfLink)),
    notice, utilisation,
    h('section', { class: 'card-box', 'aria-label': 'Timeline' }, chartBox,
      h('p', { class: 'chart-legend' },
        h('span', {}, h('span', { class: 'swatch', style: 'background:#DC2626' }), 'Overdue'),
        h('span', {}, h('span', { class: 'swatch', style: 'background:#D97706' }), 'Due soon'),
        h('span', {}, h('span', { class: 'swatch', style: 'background:#16A34A' }), 'Current'),
        h('span', {}, 'Items due by hours or landings sit at the date projected from utilisation.'))),
    listBox);
  if (aircraftId) container.append(visitPlanner(aircraftId, notice), utilisationPanel(aircraftId, ctx, notice, () => load()));

  async function load() {
    rangeButtons.forEach((b, i) => b.setAttribute('aria-pressed', String(RANGES[i] === days)));
    if (pdfLink) pdfLink.href = `/api/aircraft/${aircraftId}/report/projected-due-list?days=${days}`;
    // The fleet's window can hold an item for nearly every task: the timeline shows the first
    // page, the counts tell the rest.
    const path = aircraftId ? `/api/aircraft/${aircraftId}/forecast?days=${days}` : `/api/fleet/forecast?days=${days}&limit=${FLEET_PAGE}`;
    let f;
    try {
      f = await api.get(path);
    } catch (err) {
      showMessage(notice, err.message);
      return;
    }
    if (!ctx.isCurrent()) return;
    if (aircraftId) head.textContent = `Forecast — ${f.tail_number}`;
    const fleetRows = aircraftId ? null : Object.values(f.utilisation).map((u) => u.tail_number).sort();
    fill(utilisation, aircraftId ? utilisationLine(f.utilisation)
      : h('p', { class: 'muted' }, f.total > f.items.length
        ? `${f.total} items in the next ${days} days; the first ${f.items.length} (overdue first, then by date) are shown.`
        : `${f.total} item${f.total === 1 ? '' : 's'} in the next ${days} days.`));
    const rows = aircraftId ? ['Calendar', 'Hours', 'Landings'] : fleetRows;
    fill(chartBox, f.items.length === 0 || rows.length === 0
      ? h('p', { class: 'muted' }, `Nothing projected in the next ${days} days.`)
      : timeline(f.items, { today: f.today, days, grouping, rows,
        rowOf: aircraftId ? (item) => DRIVER_WORDS[item.driver] || 'Calendar' : (item) => item.tail_number }));
    fill(listBox, f.items.length ? itemTable(f.items, !aircraftId) : null);
  }
  await load();
}

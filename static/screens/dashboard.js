// The home screen: the fleet's four counters, the latest maintenance events, and a chart of the
// tasks coming due across the fleet in the next 90 days, by week, overdue ones first.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { todayUtc } from '../format.js';
import { ensureTaskStyles } from './tasks_common.js';
import { appendAirworthinessCounters } from './airworthiness_due.js';

const SVG = 'http://www.w3.org/2000/svg';
const WEEKS = 13; // days 0 to 90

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

// Bars: the overdue tasks, then one per week from today. Tasks due soon only by hours or landings
// have no date and are not drawn; a date already past (no calendar interval) counts this week.
// `byMeter`: the forecast's weeks of tasks that hours or landings bring due (at their projected
// dates) before any calendar date in the window, added to the tasks placed by calendar date.
export function dueBuckets(overdue, dueSoon, todayText, byMeter = []) {
  const today = utcDay(todayText);
  const weeks = Array.from({ length: WEEKS }, (_, i) => ({ start: isoOfDay(today + i * 7), count: 0 }));
  for (const t of dueSoon) {
    if (!t.due_date_est) continue;
    const days = utcDay(t.due_date_est) - today;
    if (days > 90) continue;
    weeks[Math.max(0, Math.floor(days / 7))].count += 1;
  }
  byMeter.forEach((w, i) => {
    if (i < WEEKS) weeks[i].count += w.hours + w.landings;
  });
  return { overdue: overdue.length, weeks };
}

// `width` in the chart's own units: a narrow box gets fewer units, so the text keeps its size.
function chart(buckets, width = 760) {
  const bars = [{ label: 'Overdue', title: 'Overdue now', count: buckets.overdue, overdue: true },
    ...buckets.weeks.map((w, i) => ({ label: w.start.slice(5), title: `Week ${i + 1}, from ${w.start}`, count: w.count }))];
  const height = 240;
  const narrow = width < 600;
  const left = 36;
  const bottom = 36;
  const top = 18;
  const slot = (width - left - 8) / bars.length;
  const max = Math.max(1, ...bars.map((b) => b.count));
  const scale = (height - bottom - top) / max;
  const ticks = [0, Math.ceil(max / 2), max].filter((v, i, a) => a.indexOf(v) === i);
  const total = bars.reduce((n, b) => n + b.count, 0);
  return svg('svg', { class: 'due-chart', viewBox: `0 0 ${width} ${height}`, role: 'img',
    'aria-label': `Tasks coming due: ${buckets.overdue} overdue, ${total - buckets.overdue} due within 90 days` },
  svg('title', {}, 'Tasks coming due in the next 90 days, by week'),
  ticks.map((v) => {
    const y = height - bottom - v * scale;
    return svg('g', {},
      svg('line', { x1: left, x2: width - 4, y1: y, y2: y, stroke: '#E2E8F0' }),
      svg('text', { x: left - 6, y: y + 4, 'text-anchor': 'end' }, String(v)));
  }),
  bars.map((b, i) => {
    const x = left + i * slot + slot * 0.15;
    const w = slot * 0.7;
    const barHeight = b.count * scale;
    const y = height - bottom - barHeight;
    return svg('g', { class: b.overdue ? 'bar bar-overdue' : 'bar', 'data-count': b.count },
      svg('title', {}, `${b.title}: ${b.count} task${b.count === 1 ? '' : 's'}`),
      svg('rect', { x, y, width: w, height: Math.max(barHeight, b.count ? 1 : 0), rx: 2,
        fill: b.overdue ? '#DC2626' : i <= 4 ? '#D97706' : '#2563EB' }),
      b.count ? svg('text', { class: 'value-label', x: x + w / 2, y: y - 4, 'text-anchor': 'middle' }, String(b.count)) : null,
      !narrow || i % 2 === 0 ? svg('text', { x: x + w / 2, y: height - bottom + 14, 'text-anchor': 'middle' }, b.label) : null);
  }),
  svg('text', { x: left + slot * 1, y: height - 6 }, 'Weeks from today (start date)'));
}

export async function render(container, ctx) {
  ensureTaskStyles();
  const counters = h('div', { class: 'counters' });
  const chartBox = h('section', { class: 'card-box', 'aria-labelledby': 'chart-title' });
  const recent = h('section', { class: 'card-box', 'aria-labelledby': 'recent-title' });
  container.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Dashboard'),
      h('div', { class: 'toolbar' }, h('a', { class: 'button', href: '/fleet/inspections' }, 'Fleet inspections'),
        h('a', { class: 'button', href: '/fleet/tasks' }, 'Fleet task list'))),
    counters, h('div', { class: 'dash-grid' }, chartBox, recent));

  const today = todayUtc();
  // The counters show as soon as they are known; the chart follows when its lists are in.
  const lists = Promise.all([
    api.get('/api/fleet/tasks?status=overdue'),
    // Calendar windows only: the chart places tasks by date.
    api.get('/api/fleet/tasks?status=due_soon&soon_days=90&soon_hrs=0&soon_ldg=0'),
    api.get('/api/fleet/forecast?days=90&limit=1'),
  ]);
  lists.catch(() => {}); // its refusal is shown where the chart goes
  fill(chartBox, h('h2', { id: 'chart-title' }, 'Coming due in the next 90 days'), h('p', { class: 'muted', 'aria-busy': 'true' }, 'Loading…'));
  fill(recent, h('h2', { id: 'recent-title' }, 'Recent maintenance'));
  const d = await api.get('/api/dashboard');
  if (!ctx.isCurrent()) return;

  // Each counter opens the list it counts.
  const counter = (value, label, cls, href) => h('a', { class: `counter ${cls}`, href },
    h('span', { class: 'value' }, String(value)), h('span', { class: 'label' }, label));
  fill(counters,
    counter(d.total_aircraft, 'Aircraft', '', '/aircraft'),
    counter(d.total_events, 'Maintenance events', '', '/aircraft?sort=events'),
    counter(d.overdue_inspections, 'Overdue inspections', 'overdue', '/fleet/inspections?status=overdue'),
    counter(d.due_soon_inspections, 'Inspections due soon', 'due_soon', '/fleet/inspections?status=due_soon'));
  appendAirworthinessCounters(counters, ctx);

  drawRecent(d, recent);
  requestAnimationFrame(() => setTimeout(() => performance.mark('hangrix:rows-painted'), 0));
  let overdue;
  let soon;
  let forecast;
  try {
    [overdue, soon, forecast] = await lists;
  } catch (error) {
    if (!ctx.isCurrent()) return;
    fill(chartBox, h('h2', { id: 'chart-title' }, 'Coming due in the next 90 days'), h('p', { class: 'form-error', role: 'alert' }, error.message));
    return;
  }
  if (!ctx.isCurrent()) return;
  const buckets = dueBuckets(overdue, soon, today, forecast.weekly);
  fill(chartBox,
    h('div', { class: 'section-head' }, h('h2', { id: 'chart-title' }, 'Coming due in the next 90 days'),
      h('a', { href: '/fleet/tasks?status=overdue' }, `${buckets.overdue} overdue task${buckets.overdue === 1 ? '' : 's'}`)),
    chart(buckets, chartBox.clientWidth && chartBox.clientWidth < 560 ? 380 : 760),
    h('p', { class: 'chart-legend' },
      h('span', {}, h('span', { class: 'swatch', style: 'background:#DC2626' }), 'Overdue'),
      h('span', {}, h('span', { class: 'swatch', style: 'background:#D97706' }), 'Next 4 weeks'),
      h('span', {}, h('span', { class: 'swatch', style: 'background:#2563EB' }), 'Later'),
      h('span', {}, 'Tasks by next due date; those due by hours or landings at the date projected from utilisation (see the forecast).')));

}

function drawRecent(d, recent) {
  fill(recent, h('h2', { id: 'recent-title' }, 'Recent maintenance'),
    d.recent_events.length === 0
      ? h('p', { class: 'muted' }, 'No maintenance events yet.')
      : h('ul', { class: 'recent-list' }, d.recent_events.map((e) => h('li', {},
        h('a', { class: 'tail', href: `/aircraft/${e.aircraft_id}` }, e.tail_number), ' ',
        e.event_type, h('div', { class: 'muted small' }, e.date_performed)))));
}

// Pieces shared by the task list, packages, parts, dashboard, fleet task list and search screens.

import { h, fill } from '../dom.js';
import { fmtNumber } from '../format.js';
import { ensureStyles as ensureAircraftStyles } from './aircraft_common.js';

// The screens' own layout rules beside those of the aircraft screens.
export function ensureTaskStyles() {
  ensureAircraftStyles();
  if (document.getElementById('task-styles')) return;
  document.head.append(h('link', { id: 'task-styles', rel: 'stylesheet', href: '/static/screens/tasks.css' }));
}

const KIND_WORDS = { ad: 'AD', sb: 'SB', part: 'Part', task: 'Task' };

// The kind as a word, never colour alone.
export function kindBadge(kind) {
  const known = KIND_WORDS[kind] ? kind : 'task';
  return h('span', { class: `kind kind-${known}` }, KIND_WORDS[kind] || String(kind ?? 'Task'));
}

// Date, hours and landings of a due point (or of a last accomplishment), one per line.
export function duePoint(date, hours, landings) {
  const parts = [];
  if (date) parts.push(h('span', {}, date));
  if (hours !== null && hours !== undefined) parts.push(h('span', {}, `${fmtNumber(hours, 1)} h`));
  if (landings !== null && landings !== undefined) parts.push(h('span', {}, `${fmtNumber(landings, 0)} ldg`));
  return h('div', { class: 'due-point' }, parts.length ? parts : '—');
}

// Interval text: "12 mo · 100 h · 500 ldg".
export function intervalText(t) {
  const parts = [];
  if (t.interval_mos) parts.push(`${t.interval_mos} mo`);
  else if (t.interval_yrs) parts.push(`${t.interval_yrs} yr`);
  if (t.interval_hrs) parts.push(`${fmtNumber(t.interval_hrs, 0)} h`);
  if (t.interval_ldg) parts.push(`${fmtNumber(t.interval_ldg, 0)} ldg`);
  return parts.length ? parts.join(' · ') : '—';
}

// The tabs of one aircraft's pages.
function aircraftTabs(aircraftId, current) {
  const tabs = [
    ['aircraft', 'Aircraft', `/aircraft/${aircraftId}`],
    ['tasks', 'Tasks', `/aircraft/${aircraftId}/tasks`],
    ['packages', 'Packages', `/aircraft/${aircraftId}/packages`],
    ['parts', 'Parts & compliance', `/aircraft/${aircraftId}/parts`],
    ['compliance', 'Compliance', `/aircraft/${aircraftId}/compliance`],
    ['components', 'Components', `/aircraft/${aircraftId}/components`],
  ];
  return h('nav', { class: 'sub-nav', 'aria-label': 'Aircraft pages' },
    tabs.map(([key, label, href]) => h('a', { href, 'aria-current': key === current ? 'page' : null }, label)));
}

// The head of one aircraft's page: the title, crumbs back to the fleet and the aircraft, the
// heading "<label> of <tail>" with its toolbar, and the tabs with `tab` current.
export function showAircraftHead(ctx, { head, tabs }, aircraft, { tab, label, toolbar }) {
  ctx.setTitle(`${label} · ${aircraft.tail_number}`);
  fill(head, h('div', {},
    h('p', { class: 'crumbs' }, h('a', { href: '/aircraft' }, 'Fleet'), ' › ', h('a', { href: `/aircraft/${aircraft.id}` }, aircraft.tail_number)),
    h('h1', {}, `${label} of ${aircraft.tail_number}`)),
  toolbar);
  fill(tabs, aircraftTabs(aircraft.id, tab));
}

// Calls `fn` once the user has stopped typing for `ms`.
export function debounce(fn, ms = 250) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

// Replaces the address's query without a new history entry, so reload shows the same list.
export function keepQuery(params) {
  const q = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) if (value !== '' && value !== null && value !== undefined && value !== false) q.set(key, String(value));
  const text = q.toString();
  history.replaceState(null, '', `${location.pathname}${text ? `?${text}` : ''}`);
}

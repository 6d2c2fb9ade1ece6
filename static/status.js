// The one status language of every screen: four states with the same words, colours and
// thresholds everywhere, worked out here and nowhere else in the page.
//
// Tasks follow the status report's rule (calendar 90 days, 100 hours, 50 landings; a driver
// counts only with an interval of its kind; a due date without any interval gets the calendar
// test) against the aircraft's airframe clocks, as the report measures them. Inspections carry
// the status the service works out for them (30 days, 25 hours, 50 landings, with tolerances).
// Either becomes "none" when it has no due point at all.

import { h } from './dom.js';
import { fmtNumber } from './format.js';

export const STATES = ['overdue', 'due_soon', 'current', 'none'];

export const STATE_WORDS = {
  overdue: 'Overdue',
  due_soon: 'Due soon',
  current: 'Current',
  none: 'No due point',
};

const STATE_HINTS = {
  overdue: 'past its due point',
  due_soon: 'within 90 days, 100 h or 50 ldg',
  current: 'not due soon',
  none: 'no due date, hours or landings',
};
const INSPECTION_SOON = 'within 30 days, 25 h or 50 ldg (tolerance counts as due soon)';

// Sort rank: what needs action first.
export const STATE_RANK = { overdue: 0, due_soon: 1, current: 2, none: 3 };

const TASK_DAYS = 90;
const TASK_HOURS = 100;
const TASK_LANDINGS = 50;

const isSet = (v) => v !== null && v !== undefined && v !== '';
const nonZero = (v) => isSet(v) && Number(v) !== 0;

function dayNumber(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text ?? ''));
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86400000 : null;
}

// Whole days from `today` ("YYYY-MM-DD") to `date`; null without a date.
export function daysUntil(date, today) {
  const d = dayNumber(date);
  const t = dayNumber(today);
  return d === null || t === null ? null : d - t;
}

// Today as the user's calendar shows it (the status report's "today" is the local date too).
export function localToday() {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// The live margin to a due point: due − current when both are known; the stored remaining value
// only when there is no due point to measure from (or no clock to measure with).
export function liveRemaining(due, current, stored) {
  if (isSet(due) && isSet(current)) return Number(due) - Number(current);
  return isSet(stored) ? Number(stored) : null;
}

// A task's state and its margins: { state, days, hours, landings } against the aircraft's
// clocks { hours, landings } (either may be null).
export function taskState(t, clocks, today) {
  const days = daysUntil(t.due_date_est, today);
  const hours = liveRemaining(t.due_hrs, clocks.hours, t.remaining_hrs);
  const landings = liveRemaining(t.due_ldg, clocks.landings, t.remaining_ldg);
  const hasDuePoint = days !== null || isSet(t.due_hrs) || isSet(t.due_ldg);
  if (!hasDuePoint) return { state: 'none', days, hours, landings };

  let overdue = false;
  let soon = false;
  const calendar = () => {
    if (days === null) return;
    if (days < 0) overdue = true;
    else if (days <= TASK_DAYS) soon = true;
  };
  const byCalendar = nonZero(t.interval_mos) || nonZero(t.interval_yrs);
  const byHours = nonZero(t.interval_hrs);
  const byLandings = nonZero(t.interval_ldg);
  if (byCalendar) calendar();
  // Without a clock to measure with (a fleet row has no landings), the stored margin stands in.
  if (byHours && isSet(t.due_hrs) && hours !== null) {
    if (hours < 0) overdue = true;
    else if (hours <= TASK_HOURS) soon = true;
  }
  if (byLandings && isSet(t.due_ldg) && landings !== null) {
    if (landings < 0) overdue = true;
    else if (landings <= TASK_LANDINGS) soon = true;
  }
  if (!byCalendar && !byHours && !byLandings) calendar();
  // The service's own overdue test (which reads the task's own clock) is never contradicted.
  if (t.is_overdue === true) overdue = true;
  const state = overdue ? 'overdue' : soon ? 'due_soon' : 'current';
  return { state, days, hours, landings };
}

// An inspection's state from the status the service answered, and its margins.
export function inspectionState(i, clocks, today) {
  const days = daysUntil(i.due_date, today);
  // A due point of 0 hours or landings is no due point for an inspection.
  const hours = nonZero(i.due_hours) && isSet(clocks.hours) ? Number(i.due_hours) - Number(clocks.hours) : null;
  const landings = nonZero(i.due_landings) && isSet(clocks.landings) ? Number(i.due_landings) - Number(clocks.landings) : null;
  const hasDuePoint = days !== null || nonZero(i.due_hours) || nonZero(i.due_landings);
  const known = STATE_WORDS[i.status] && i.status !== 'none' ? i.status : 'current';
  const state = !hasDuePoint && known === 'current' ? 'none' : known;
  return { state, days, hours, landings };
}

// Always a word and a colour, never colour alone.
export function stateBadge(state) {
  const known = STATE_WORDS[state] ? state : 'none';
  return h('span', { class: `status status-${known}` }, STATE_WORDS[known]);
}

// The key to the four states, shown wherever they appear; `of` says whose due-soon margins.
export function stateLegend(of = 'tasks') {
  const hint = (s) => (s === 'due_soon' && of === 'inspections' ? INSPECTION_SOON : STATE_HINTS[s]);
  return h('p', { class: 'state-legend' }, h('span', { class: 'visually-hidden' }, 'Status key: '),
    STATES.map((s) => h('span', { class: 'legend-item' }, stateBadge(s), h('span', { class: 'legend-hint' }, hint(s)))));
}

function daysText(days) {
  if (days === 0) return 'due today';
  const n = Math.abs(days);
  const word = `${fmtNumber(n, 0)} day${n === 1 ? '' : 's'}`;
  return days < 0 ? `${word} over` : word;
}

function amountText(value, unit) {
  return value < 0 ? `${fmtNumber(-value, unit === 'h' ? 1 : 0)} ${unit} over` : `${fmtNumber(value, unit === 'h' ? 1 : 0)} ${unit}`;
}

// The margins as lines: days (where a date drives it), then hours, then landings.
export function remainingCell({ days, hours, landings }) {
  const lines = [];
  if (days !== null && days !== undefined) lines.push(h('span', { class: days < 0 ? 'over' : null }, daysText(days)));
  if (hours !== null && hours !== undefined) lines.push(h('span', { class: hours < 0 ? 'over' : null }, amountText(hours, 'h')));
  if (landings !== null && landings !== undefined) lines.push(h('span', { class: landings < 0 ? 'over' : null }, amountText(landings, 'ldg')));
  return h('div', { class: 'due-point remaining' }, lines.length ? lines : '—');
}

// The nearest of a state's margins in days' terms (an hour as a third of a day, a landing as
// half of one); null when it has none.
export function marginKey(s) {
  let best = null;
  for (const v of [s.days, s.hours === null || s.hours === undefined ? null : s.hours / 3, s.landings === null || s.landings === undefined ? null : s.landings / 2]) {
    if (v !== null && v !== undefined && (best === null || v < best)) best = v;
  }
  return best;
}

// One number that sorts what needs action first: the state, then the nearest margin.
export function urgencyKey(s) {
  const m = marginKey(s);
  return STATE_RANK[s.state] * 1e9 + (m === null ? 5e8 : Math.max(-4e8, Math.min(4e8, m)));
}

// How the screens show values: numbers, hours and dates as text. Statuses are static/status.js's.

// One formatter per digit count: building one per call costs more than the formatting itself,
// which long tables notice.
const NUMBER_FORMATS = new Map();

// A number in the US style with at least `minDigits` and at most two decimals.
export function fmtNumber(value, minDigits = 0) {
  let format = NUMBER_FORMATS.get(minDigits);
  if (!format) {
    format = new Intl.NumberFormat('en-US', { minimumFractionDigits: minDigits, maximumFractionDigits: 2 });
    NUMBER_FORMATS.set(minDigits, format);
  }
  return format.format(Number(value));
}

export function fmtHours(value) {
  if (value === null || value === undefined || value === '') return '—';
  return fmtNumber(value, 1);
}

let countFormat = null;
export function fmtCount(value) {
  if (value === null || value === undefined || value === '') return '—';
  countFormat ??= new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
  return countFormat.format(Number(value));
}

export function fmtText(value) {
  return value === null || value === undefined || value === '' ? '—' : String(value);
}

export function todayUtc() {
  return new Date().toISOString().slice(0, 10);
}

// "2024-05-01T22:00:05.123456" → "2024-05-01 22:00:05", as the service wrote it (the local
// time of the computer that runs Hangrix); "" when there is none.
export function fmtStamp(text) {
  return typeof text === 'string' && text ? text.replace('T', ' ').replace(/\.\d+$/, '') : '';
}

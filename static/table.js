// Long tables that stay quick: sortable columns (mouse and keyboard, aria-sort), and rows drawn
// near the viewport only ("window") or a page at a time ("pages"). Plus the one actions menu a
// row gets instead of a row of buttons.

import { h, fill, append } from './dom.js';

const BUFFER = 25; // rows drawn beyond the visible ones on each side (a few screens)
const FIRST = 30; // rows of the first paint, before a height is measured

// Made on first use: the first Intl object of a page costs more than a whole sort.
let collator = null;

function compare(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (Array.isArray(a) && Array.isArray(b)) {
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      const c = compare(a[i], b[i]);
      if (c) return c;
    }
    return 0;
  }
  const aNone = a === null || a === undefined || a === '';
  const bNone = b === null || b === undefined || b === '';
  if (aNone || bNone) return aNone === bNone ? 0 : aNone ? 1 : -1; // empty last either way
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  collator ??= new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  return collator.compare(String(a), String(b));
}

// columns: [{ key, label, value(row) → sort key (omit: not sortable), cell(row) → node/text,
//   className, hidden label (labelHidden) }]
// options: { label, rowKey(row), rowClass(row), sort: { key, dir }, mode: 'window' | 'pages',
//   pageSize, empty (text), onSort({ key, dir }) }
export function dataTable(columns, options = {}) {
  const mode = options.mode || 'window';
  const pageSize = options.pageSize || 25;
  let sort = options.sort ? { ...options.sort } : null;
  let rows = [];
  let sorted = [];
  let page = 0;
  let rowHeight = 0;
  let range = [0, 0];
  let highlighted = null;
  let scheduled = false;
  let measuring = false;
  let painted = false;
  let drawnOnce = false;

  const headRow = h('tr');
  const body = h('tbody');
  const table = h('table', { class: `data stacked ${options.className || ''}`, 'aria-label': options.label || null, 'aria-rowcount': null },
    h('thead', {}, headRow), body);
  const wrap = h('div', { class: mode === 'window' ? 'table-wrap windowed' : 'table-wrap', tabindex: mode === 'window' ? '0' : null,
    role: mode === 'window' ? 'group' : null, 'aria-label': mode === 'window' ? options.label || 'Table' : null }, table);
  const pager = h('div', { class: 'pager', hidden: true });
  const el = h('div', { class: 'data-table' }, wrap, pager);

  function drawHead() {
    fill(headRow, columns.map((c) => {
      const th = h('th', { scope: 'col', class: c.className || null });
      if (c.labelHidden) {
        th.append(h('span', { class: 'visually-hidden' }, c.label));
        return th;
      }
      if (!c.value) {
        th.append(c.label);
        return th;
      }
      const active = sort && sort.key === c.key;
      th.setAttribute('aria-sort', active ? (sort.dir === 'desc' ? 'descending' : 'ascending') : 'none');
      th.append(h('button', { type: 'button', class: 'sort', onclick: () => sortBy(c.key) },
        c.label, h('span', { class: 'sort-mark', 'aria-hidden': 'true' }, active ? (sort.dir === 'desc' ? '▼' : '▲') : '↕')));
      return th;
    }));
  }

  function sortBy(key) {
    const dir = sort && sort.key === key && sort.dir === 'asc' ? 'desc' : 'asc';
    sort = { key, dir };
    resort();
    page = 0;
    wrap.scrollTop = 0;
    drawHead();
    draw(true);
    if (options.onSort) options.onSort(sort);
    const button = headRow.querySelector(`th[aria-sort="${dir === 'asc' ? 'ascending' : 'descending'}"] button`);
    if (button) button.focus();
  }

  function resort() {
    const col = sort && columns.find((c) => c.key === sort.key);
    if (!col || !col.value) {
      sorted = rows.slice();
      return;
    }
    const keyed = rows.map((r, i) => [col.value(r), i, r]);
    const sign = sort.dir === 'desc' ? -1 : 1;
    if (keyed.every((k) => typeof k[0] === 'number' && !Number.isNaN(k[0]))) {
      keyed.sort((a, b) => sign * (a[0] - b[0]) || a[1] - b[1]);
      sorted = keyed.map((k) => k[2]);
      return;
    }
    keyed.sort((a, b) => {
      const aNone = a[0] === null || a[0] === undefined || a[0] === '';
      const bNone = b[0] === null || b[0] === undefined || b[0] === '';
      if (aNone || bNone) return aNone === bNone ? a[1] - b[1] : aNone ? 1 : -1;
      return sign * compare(a[0], b[0]) || a[1] - b[1];
    });
    sorted = keyed.map((k) => k[2]);
  }

  function rowOf(r) {
    const key = options.rowKey ? String(options.rowKey(r)) : null;
    const cls = [options.rowClass ? options.rowClass(r) : null, key !== null && key === highlighted ? 'highlighted' : null].filter(Boolean).join(' ');
    const tr = h('tr', { class: cls || null, dataset: key !== null ? { key } : undefined });
    for (const c of columns) {
      const td = h('td', { class: c.className || null, 'data-label': c.labelHidden ? null : c.label });
      append(td, c.cell(r));
      tr.append(td);
    }
    return tr;
  }

  function spacer(height) {
    const tr = h('tr', { class: 'spacer', 'aria-hidden': 'true' }, h('td', { colspan: String(columns.length) }));
    tr.style.height = `${height}px`;
    tr.firstChild.style.height = `${height}px`;
    return tr;
  }

  function visibleRange() {
    const top = Math.max(0, wrap.scrollTop - (table.tHead ? table.tHead.offsetHeight : 0));
    const first = Math.floor(top / rowHeight);
    const count = Math.ceil((wrap.clientHeight || window.innerHeight) / rowHeight) + 1;
    return [first, first + count];
  }

  function draw(force = false) {
    if (!painted && sorted.length) {
      // For the browser benchmark: when the first rows of a table reach the screen.
      painted = true;
      requestAnimationFrame(() => setTimeout(() => performance.mark('hangrix:rows-painted'), 0));
    }
    if (sorted.length === 0) {
      fill(body, h('tr', {}, h('td', { colspan: String(columns.length), class: 'empty' }, options.empty || 'Nothing to show.')));
      pager.hidden = true;
      return;
    }
    if (mode === 'pages') {
      const pages = Math.ceil(sorted.length / pageSize);
      page = Math.min(page, pages - 1);
      const start = page * pageSize;
      const end = Math.min(sorted.length, start + pageSize);
      fill(body, sorted.slice(start, end).map(rowOf));
      pager.hidden = pages <= 1;
      fill(pager,
        h('button', { type: 'button', class: 'ghost small', disabled: page === 0, onclick: () => turn(-1) }, 'Previous'),
        h('span', { class: 'pager-where', 'aria-live': 'polite' }, `${start + 1}–${end} of ${sorted.length}`),
        h('button', { type: 'button', class: 'ghost small', disabled: page >= pages - 1, onclick: () => turn(1) }, 'Next'));
      return;
    }
    let start;
    let end;
    if (!rowHeight) {
      start = 0;
      end = Math.min(sorted.length, FIRST);
    } else {
      const [first, last] = visibleRange();
      if (!force && first >= range[0] && last <= range[1] && (range[0] === 0 || first - range[0] > BUFFER / 4)
        && (range[1] === sorted.length || range[1] - last > BUFFER / 4)) return;
      start = Math.max(0, first - BUFFER);
      end = Math.min(sorted.length, last + BUFFER);
    }
    range = [start, end];
    const before = rowHeight ? start * rowHeight : 0;
    const after = rowHeight ? (sorted.length - end) * rowHeight : 0;
    fill(body, before ? spacer(before) : null, sorted.slice(start, end).map(rowOf), after ? spacer(after) : null);
    // Measured once the first rows are painted (their layout is done by then and costs nothing
    // more), so that drawing and measuring never add up to one long task.
    if (!rowHeight && !measuring) {
      measuring = true;
      requestAnimationFrame(() => setTimeout(() => {
        measuring = false;
        if (!rowHeight && measure()) draw(true);
      }, 0));
    }
  }

  // One measurement of the drawn rows sets the height of those not drawn.
  function measure() {
    const drawn = [...body.rows].filter((r) => !r.classList.contains('spacer') && r.dataset.key !== undefined);
    if (drawn.length === 0 || !el.isConnected) return false;
    const total = drawn.reduce((n, r) => n + r.getBoundingClientRect().height, 0);
    if (total === 0) return false; // not laid out (hidden)
    rowHeight = Math.max(20, total / drawn.length);
    return true;
  }

  function turn(step) {
    page += step;
    draw(true);
    wrap.scrollIntoView({ block: 'nearest' });
  }

  wrap.addEventListener('scroll', () => {
    if (scheduled || mode !== 'window') return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      draw();
    });
  }, { passive: true });
  // The box changes width (a phone turned, a window resized): rows change height, measure again.
  // An observer rather than a window listener, so a table left behind can be collected.
  if (mode === 'window' && typeof ResizeObserver === 'function') {
    let width = null;
    new ResizeObserver((entries) => {
      const now = Math.round(entries[entries.length - 1].contentRect.width);
      if (width !== null && now !== width && now > 0 && rowHeight) {
        requestAnimationFrame(() => setTimeout(() => {
          if (measure()) draw(true);
        }, 0));
      }
      width = now;
    }).observe(wrap);
  }

  drawHead();

  return {
    el,
    table,
    setRows(next) {
      // A new list starts at its top; the first one needs no layout for that.
      if (drawnOnce && mode === 'window') wrap.scrollTop = 0;
      drawnOnce = true;
      rows = next;
      resort();
      draw(true);
    },
    rows: () => sorted,
    sort: () => sort,
    // Brings the row of `key` into view (turning the page or scrolling the window), marks it
    // and answers its element.
    reveal(key, { mark = false } = {}) {
      const k = String(key);
      if (mark) highlighted = k;
      const index = sorted.findIndex((r) => String(options.rowKey(r)) === k);
      if (index < 0) return null;
      if (mode === 'pages') {
        page = Math.floor(index / pageSize);
        draw(true);
      } else if (rowHeight || measure()) {
        wrap.scrollTop = Math.max(0, index * rowHeight - wrap.clientHeight / 3);
        draw(true);
      }
      const tr = body.querySelector(`tr[data-key="${CSS.escape(k)}"]`);
      if (tr) tr.scrollIntoView({ block: mark ? 'center' : 'nearest' });
      return tr;
    },
  };
}

// ---- The row actions menu: one button per row, its items in a popup drawn on demand. ----

let openMenu = null;

function closeMenu({ focusButton = true } = {}) {
  if (!openMenu) return;
  const { menu, button } = openMenu;
  openMenu = null;
  menu.remove();
  button.setAttribute('aria-expanded', 'false');
  if (focusButton && button.isConnected) button.focus();
}

document.addEventListener('pointerdown', (event) => {
  if (openMenu && !openMenu.menu.contains(event.target) && event.target !== openMenu.button) closeMenu({ focusButton: false });
});
// A scroll (the page's or a table's) takes the menu along with its button, and closes it when
// the button has left the screen.
window.addEventListener('scroll', () => {
  if (openMenu && !openMenu.place()) closeMenu({ focusButton: false });
}, { capture: true, passive: true });

// items(): [{ label, run(button), danger }] — built when the menu opens.
export function actionsMenu(name, items) {
  const button = h('button', { type: 'button', class: 'ghost small menu-button', 'aria-haspopup': 'menu', 'aria-expanded': 'false',
    'aria-label': `Actions for ${name}` }, 'Actions ', h('span', { 'aria-hidden': 'true' }, '▾'));
  button.addEventListener('click', () => {
    if (openMenu && openMenu.button === button) {
      closeMenu();
      return;
    }
    closeMenu({ focusButton: false });
    const entries = items().filter(Boolean);
    const menu = h('div', { class: 'row-menu', role: 'menu', 'aria-label': `Actions for ${name}` },
      entries.map((item) => h('button', { type: 'button', role: 'menuitem', tabindex: '-1', class: item.danger ? 'danger-text' : null,
        onclick: () => {
          closeMenu({ focusButton: true });
          item.run(button);
        } }, item.label)));
    menu.addEventListener('keydown', (event) => {
      const list = [...menu.querySelectorAll('[role=menuitem]')];
      const at = list.indexOf(document.activeElement);
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const next = (at + (event.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length;
        list[next].focus();
      } else if (event.key === 'Home' || event.key === 'End') {
        event.preventDefault();
        list[event.key === 'Home' ? 0 : list.length - 1].focus();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        closeMenu();
      } else if (event.key === 'Tab') {
        closeMenu({ focusButton: false });
      }
    });
    // In the open dialog when there is one (a modal leaves the rest of the page inert).
    (button.closest('dialog') || document.body).append(menu);
    const place = () => {
      const box = button.getBoundingClientRect();
      if (!button.isConnected || box.bottom < 0 || box.top > window.innerHeight) return false;
      const width = menu.offsetWidth;
      const height = menu.offsetHeight;
      menu.style.left = `${Math.max(8, Math.min(box.right - width, window.innerWidth - width - 8))}px`;
      menu.style.top = `${box.bottom + 2 + height > window.innerHeight ? Math.max(8, box.top - height - 2) : box.bottom + 2}px`;
      return true;
    };
    place();
    button.setAttribute('aria-expanded', 'true');
    openMenu = { menu, button, place };
    const first = menu.querySelector('[role=menuitem]');
    if (first) first.focus();
  });
  return button;
}

// Lets the page paint and answer input before the next piece of work.
export function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// The element to give the focus back to once a row is drawn again after a change: its actions
// button, else the row itself.
export function focusRow(tr) {
  if (!tr) return false;
  const target = tr.querySelector('.menu-button') || tr;
  if (target === tr) tr.tabIndex = -1;
  target.focus({ preventScroll: false });
  return true;
}

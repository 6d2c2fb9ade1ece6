// A tiny element builder. Text always goes in through text nodes, so record data can never
// become markup.

// h('button', { class: 'primary', type: 'submit', onclick: fn }, 'Save')
// Props: `class`, `dataset` (object), `on<event>` (listener), booleans as present/absent
// attributes, anything else as an attribute. Children: nodes, strings, numbers, arrays, or
// null/undefined/false (skipped).
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key === 'value') el.value = value;
    else if (value === true) el.setAttribute(key, '');
    else el.setAttribute(key, String(value));
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const child of [children].flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function clear(el) {
  el.replaceChildren();
  return el;
}

// Replaces an element's content with the given children.
export function fill(el, ...children) {
  clear(el);
  return append(el, children);
}

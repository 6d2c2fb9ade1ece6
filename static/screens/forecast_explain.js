// "Why?" beside a due point: the item's projected date and the sentence that explains it, asked
// for when the button is pressed.

import { api } from '../api.js';
import { h } from '../dom.js';
import { explain } from './forecast.js';

// kind: "task" (tasks and parts) or "inspection".
export function whyButton(kind, id, label = '') {
  const path = kind === 'inspection' ? `/api/inspections/${id}/forecast` : `/api/tasks/${id}/forecast`;
  const button = h('button', { type: 'button', class: 'link small why', 'aria-label': `Why is ${label || 'this'} due then?` }, 'Why?');
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.setAttribute('aria-busy', 'true');
    try {
      explain(await api.get(path));
    } catch (err) {
      button.title = err.message;
    } finally {
      button.disabled = false;
      button.removeAttribute('aria-busy');
    }
  });
  return button;
}

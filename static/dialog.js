// Modal forms on <dialog>: Escape and "Cancel" close them, the submit button shows a busy state,
// and a refusal keeps the dialog open with the user's values and the message beside its field.

import { h } from './dom.js';
import { wireForm } from './forms.js';

// Opens a modal form. Resolves with the action's result when it succeeded, or undefined when the
// user closed the dialog.
// { title, intro, rows, fields, submitLabel, busyLabel, danger, action(values) }
export function openFormDialog({ title, intro, rows = [], fields = {}, submitLabel, busyLabel, danger = false, action }) {
  return new Promise((resolve) => {
    const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
    const submit = h('button', { type: 'submit', class: danger ? 'danger' : 'primary' }, submitLabel);
    const cancel = h('button', { type: 'button', class: 'ghost' }, 'Cancel');
    const titleId = `dlg-${Math.random().toString(36).slice(2)}`;
    const form = h('form', { class: 'stack' },
      h('h2', { id: titleId }, title),
      intro ? h('p', { class: 'dialog-intro' }, intro) : null,
      rows, formError,
      h('div', { class: 'dialog-actions' }, cancel, submit));
    const dialog = h('dialog', { class: danger ? 'form-dialog danger' : 'form-dialog', 'aria-labelledby': titleId }, form);

    let result;
    let done = false;
    wireForm(form, {
      fields,
      formError,
      busyLabel,
      action: async (values) => {
        result = await action(values);
        done = true;
        dialog.close();
      },
    });
    // No closing while a request is out: its answer belongs on this dialog.
    dialog.addEventListener('cancel', (event) => {
      if (submit.disabled) event.preventDefault();
    });
    cancel.addEventListener('click', () => {
      if (!submit.disabled) dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(done ? result ?? true : undefined);
    });

    document.body.append(dialog);
    dialog.showModal();
    const first = form.querySelector('input, select, textarea');
    (first || submit).focus();
  });
}

// A confirmation that names what will be deleted; resolves true when it was done.
export async function confirmDelete({ title, intro, submitLabel, action }) {
  const done = await openFormDialog({ title, intro, submitLabel, busyLabel: 'Deleting…', danger: true, action });
  return done !== undefined;
}

// The administrator's user management: list, create, change role / e-mail / password, delete.

import { api } from '../api.js';
import { h, fill } from '../dom.js';
import { field, fieldError, wireForm, showMessage, showRetry, fetchForTable } from '../forms.js';
import { openFormDialog } from '../dialog.js';

const ROLES = ['technician', 'admin'];

function roleSelect(current, roleLabel) {
  const options = ROLES.includes(current) || current == null ? ROLES : [...ROLES, current];
  return h('select', { name: 'role' },
    options.map((role) => h('option', { value: role, selected: role === current }, roleLabel(role))));
}

export async function render(container, ctx) {
  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const listError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const body = h('tbody');
  const table = h('table', { class: 'data' },
    h('thead', {}, h('tr', {},
      h('th', { scope: 'col' }, 'Username'),
      h('th', { scope: 'col' }, 'E-mail'),
      h('th', { scope: 'col' }, 'Role'),
      h('th', { scope: 'col' }, 'Created'),
      h('th', { scope: 'col', class: 'actions' }, h('span', { class: 'visually-hidden' }, 'Actions')))),
    body);
  const newButton = h('button', { type: 'button', class: 'primary', onclick: () => createUser() }, 'New user');

  const settings = registrationSetting();
  container.append(
    h('div', { class: 'screen-head' }, h('h1', {}, 'Users'), h('div', { class: 'toolbar' }, newButton)),
    notice, listError,
    h('div', { class: 'table-wrap' }, table),
    settings.section);

  const say = (text) => showMessage(notice, text);

  async function load() {
    const users = await fetchForTable(table, listError, { isCurrent: ctx.isCurrent, retry: load }, () => api.get('/api/users'));
    if (users === undefined) return;
    fill(body, users.map(row));
    if (users.length === 0) fill(body, h('tr', {}, h('td', { colspan: '5', class: 'empty' }, 'No users.')));
  }

  function row(user) {
    const you = user.id === ctx.user.id;
    return h('tr', { dataset: { userId: String(user.id) } },
      h('td', {}, user.username, you ? h('span', { class: 'you' }, ' (you)') : null),
      h('td', {}, user.email),
      h('td', {}, h('span', { class: `role-badge role-${user.role === 'admin' ? 'admin' : 'other'}` }, ctx.roleLabel(user.role))),
      h('td', { class: 'nowrap' }, user.created_at),
      h('td', { class: 'actions' },
        h('button', { type: 'button', class: 'ghost small', 'aria-label': `Edit ${user.username}`, onclick: () => editUser(user) }, 'Edit'),
        // Their own password an administrator changes under My account, with the current one.
        you ? null : h('button', { type: 'button', class: 'ghost small', 'aria-label': `Reset password of ${user.username}`, onclick: () => resetPassword(user) }, 'Reset password'),
        h('button', { type: 'button', class: 'ghost small danger-text', 'aria-label': `Delete ${user.username}`, onclick: () => deleteUser(user) }, 'Delete')));
  }

  async function createUser() {
    say('');
    const username = field('Username', { name: 'username', required: true, autocomplete: 'off', autocapitalize: 'none', spellcheck: 'false', maxlength: 150 });
    const email = field('E-mail', { name: 'email', type: 'email', required: true, autocomplete: 'off', maxlength: 254 });
    const password = field('Password', { name: 'password', type: 'password', required: true, autocomplete: 'new-password', maxlength: 1024 });
    const role = field('Role', roleSelect('technician', ctx.roleLabel));
    const created = await openFormDialog({
      title: 'New user',
      rows: [username.row, email.row, password.row, role.row],
      fields: { username, email, password, role },
      submitLabel: 'Create user',
      busyLabel: 'Creating…',
      action: async (values) => {
        await api.post('/api/users', values);
        return values.username;
      },
    });
    if (created === undefined || !ctx.isCurrent()) return;
    await load();
    say(`User “${created}” created.`);
  }

  async function resetPassword(user) {
    say('');
    const password = field('New password', { name: 'password', type: 'password', required: true, autocomplete: 'new-password', maxlength: 1024 });
    const confirm = field('Confirm new password', { name: 'confirm_password', type: 'password', required: true, autocomplete: 'new-password', maxlength: 1024 });
    const done = await openFormDialog({
      title: `Reset the password of “${user.username}”`,
      intro: `${user.username} is signed out on every device and signs in again with the new password. Tell them the new password yourself; Hangrix sends no e-mail.`,
      rows: [password.row, confirm.row],
      fields: { password, confirm_password: confirm },
      submitLabel: 'Reset password',
      busyLabel: 'Saving…',
      action: async (values) => {
        if (values.password !== values.confirm_password) throw fieldError('confirm_password', 'The new passwords do not match');
        await api.put(`/api/users/${user.id}`, { password: values.password });
        return true;
      },
    });
    if (done === undefined || !ctx.isCurrent()) return;
    say(`The password of “${user.username}” was reset; they are signed out everywhere.`);
  }

  async function editUser(user) {
    say('');
    const role = field('Role', roleSelect(user.role, ctx.roleLabel));
    const email = field('E-mail', { name: 'email', type: 'email', required: true, autocomplete: 'off', maxlength: 254, value: user.email });
    const password = field('New password', { name: 'password', type: 'password', autocomplete: 'new-password', maxlength: 1024 },
      'Leave empty to keep the current password. A new one signs the user out on every device.');
    const saved = await openFormDialog({
      title: `Edit user “${user.username}”`,
      rows: [role.row, email.row, password.row],
      fields: { role, email, password },
      submitLabel: 'Save changes',
      busyLabel: 'Saving…',
      action: async (values) => {
        // Only what changed goes out, so an untouched field can never be refused.
        const changes = {};
        if (values.role !== user.role) changes.role = values.role;
        if (values.email !== user.email) changes.email = values.email;
        if (values.password) changes.password = values.password;
        if (Object.keys(changes).length === 0) return 'unchanged';
        await api.put(`/api/users/${user.id}`, changes);
        return 'saved';
      },
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    if (saved === 'saved') {
      await load();
      say(`User “${user.username}” updated.`);
    }
  }

  async function deleteUser(user) {
    say('');
    const deleted = await openFormDialog({
      title: `Delete user “${user.username}”?`,
      intro: `“${user.username}” (${user.email}) will no longer be able to sign in. Events and sign-offs they recorded are kept. This cannot be undone.`,
      submitLabel: `Delete ${user.username}`,
      busyLabel: 'Deleting…',
      danger: true,
      action: () => api.del(`/api/users/${user.id}`),
    });
    if (deleted === undefined || !ctx.isCurrent()) return;
    await load();
    say(`User “${user.username}” deleted.`);
  }

  await Promise.all([load(), settings.load()]);
}

const REGISTRATION_CHOICES = [
  ['open', 'Open: anyone may create a technician account'],
  ['closed', 'Closed: only administrators create accounts'],
];

// Whether people may create their own accounts. The server's environment can fix it, and then
// it is shown but cannot be changed here.
function registrationSetting() {
  const select = h('select', { name: 'registration' },
    REGISTRATION_CHOICES.map(([value, label]) => h('option', { value }, label)));
  const choice = field('Self-registration', select);
  const fixedNote = h('p', { class: 'field-hint', hidden: true },
    'Fixed by HANGRIX_REGISTRATION in the server’s environment; it can only be changed there.');
  choice.row.insertBefore(fixedNote, choice.error);
  const saved = h('p', { class: 'notice', role: 'status', hidden: true });
  const formError = h('p', { class: 'form-error', role: 'alert', hidden: true });
  const loadError = h('div', { class: 'form-error', role: 'alert', hidden: true });
  const save = h('button', { type: 'submit', class: 'primary' }, 'Save');
  const form = h('form', { class: 'stack', hidden: true }, choice.row, formError, h('div', {}, save));
  const section = h('section', { class: 'settings', 'aria-labelledby': 'registration-title' },
    h('h2', { id: 'registration-title' }, 'Registration'), saved, loadError, form);

  const show = (answer) => {
    select.value = answer.registration;
    const fixed = Boolean(answer.registration_fixed);
    select.disabled = fixed;
    save.hidden = fixed;
    fixedNote.hidden = !fixed;
  };
  select.addEventListener('change', () => { saved.hidden = true; });

  wireForm(form, {
    fields: { registration: choice },
    formError,
    busyLabel: 'Saving…',
    action: async (values) => {
      saved.hidden = true;
      show(await api.put('/api/settings', { registration: values.registration }));
      fill(saved, values.registration === 'closed'
        ? 'Self-registration is closed: only administrators create accounts.'
        : 'Self-registration is open.');
      saved.hidden = false;
    },
  });

  async function load() {
    loadError.hidden = true;
    let answer;
    try {
      answer = await api.get('/api/settings');
    } catch (error) {
      showRetry(loadError, error.message, load);
      return;
    }
    show(answer);
    form.hidden = false;
  }

  return { section, load };
}

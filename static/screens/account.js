// The signed-in user's own account, as the service has it now: their password, their sessions
// and the certificate their electronic signatures name.

import { api } from '../api.js';
import { h } from '../dom.js';
import { field, fieldError, showMessage } from '../forms.js';
import { openFormDialog } from '../dialog.js';
import { calendarFeedSection } from './account_feed.js';

export async function render(container, ctx) {
  const [me, cert] = await Promise.all([api.get('/api/auth/me'), api.get('/api/auth/certificate')]);
  if (!ctx.isCurrent()) return;
  const certText = h('dd', { id: 'certificate-text' });
  const keyText = h('p', { class: 'muted' });
  function showCertificate(c) {
    certText.textContent = c.certificate_kind ? `${c.certificate_kind} ${c.certificate_number}` : 'None';
    keyText.textContent = c.signing_key
      ? 'Your signing key is sealed under your password: only your password unlocks it.'
      : 'Your signing key is made the first time you sign electronically.';
  }
  showCertificate(cert);
  const certButton = h('button', { type: 'button', onclick: () => editCertificate() }, 'Edit certificate');

  const notice = h('p', { class: 'notice', role: 'status', hidden: true });
  const say = (text) => showMessage(notice, text);

  const changeButton = h('button', { type: 'button', onclick: () => changePassword() }, 'Change password');
  const everywhereButton = h('button', { type: 'button', class: 'danger', onclick: () => signOutEverywhere() }, 'Sign out everywhere');

  container.append(
    h('h1', {}, 'My account'),
    notice,
    h('dl', { class: 'facts' },
      h('dt', {}, 'Username'), h('dd', {}, me.username),
      h('dt', {}, 'E-mail'), h('dd', {}, me.email),
      h('dt', {}, 'Role'), h('dd', {}, ctx.roleLabel(me.role))),
    me.role === 'admin'
      ? h('p', { class: 'muted' }, 'Administrators change e-mail addresses, passwords and roles of other accounts under ', h('a', { href: '/users' }, 'Users'), '.')
      : h('p', { class: 'muted' }, 'To change your e-mail address or role, ask an administrator.'),
    h('section', { class: 'account-section', 'aria-labelledby': 'certificate-title' },
      h('h2', { id: 'certificate-title' }, 'Certificate'),
      h('p', { class: 'muted' }, 'Your electronic signatures on sign-offs name this certificate.'),
      h('dl', { class: 'facts' }, h('dt', {}, 'Certificate'), certText),
      keyText,
      certButton),
    h('section', { class: 'account-section', 'aria-labelledby': 'password-title' },
      h('h2', { id: 'password-title' }, 'Password'),
      h('p', { class: 'muted' }, 'Changing your password signs you out on your other devices; you stay signed in here.'),
      changeButton),
    h('section', { class: 'account-section', 'aria-labelledby': 'sessions-title' },
      h('h2', { id: 'sessions-title' }, 'Sessions'),
      h('p', { class: 'muted' }, 'Lost a device or signed in somewhere you should not stay signed in? End every session of your account.'),
      everywhereButton),
    calendarFeedSection());

  async function changePassword() {
    say('');
    const current = field('Current password', { name: 'current_password', type: 'password', autocomplete: 'current-password', required: true, maxlength: 1024 });
    const fresh = field('New password', { name: 'new_password', type: 'password', autocomplete: 'new-password', required: true, maxlength: 1024 });
    const confirm = field('Confirm new password', { name: 'confirm_password', type: 'password', autocomplete: 'new-password', required: true, maxlength: 1024 });
    const changed = await openFormDialog({
      title: 'Change password',
      rows: [current.row, fresh.row, confirm.row],
      fields: { current_password: current, new_password: fresh, confirm_password: confirm },
      submitLabel: 'Change password',
      busyLabel: 'Changing…',
      action: async (values) => {
        if (values.new_password !== values.confirm_password) {
          throw fieldError('confirm_password', 'The new passwords do not match');
        }
        await api.post('/api/auth/password', { current_password: values.current_password, new_password: values.new_password });
      },
    });
    if (changed === undefined || !ctx.isCurrent()) return;
    say('Password changed. Other devices are signed out; you stay signed in here.');
    changeButton.focus();
  }

  async function editCertificate() {
    say('');
    const now = await api.get('/api/auth/certificate');
    const kindSelect = h('select', { name: 'certificate_kind' },
      h('option', { value: '' }, 'None'),
      now.certificate_kinds.map((k) => h('option', { value: k, selected: k === now.certificate_kind }, k)));
    const kind = field('Kind', kindSelect);
    const number = field('Number', { name: 'certificate_number', value: now.certificate_number || '', maxlength: 60, autocomplete: 'off' });
    const saved = await openFormDialog({
      title: 'Certificate',
      rows: [kind.row, number.row],
      fields: { certificate_kind: kind, certificate_number: number },
      submitLabel: 'Save certificate',
      busyLabel: 'Saving…',
      action: (values) => api.put('/api/auth/certificate', {
        certificate_kind: values.certificate_kind || null,
        certificate_number: values.certificate_number || null,
      }),
    });
    if (saved === undefined || !ctx.isCurrent()) return;
    showCertificate(saved);
    say('Certificate saved.');
    certButton.focus();
  }

  async function signOutEverywhere() {
    say('');
    const done = await openFormDialog({
      title: 'Sign out everywhere?',
      intro: 'This signs you out on every device where you are signed in, including this one. You will need to sign in again.',
      submitLabel: 'Sign out everywhere',
      busyLabel: 'Signing out…',
      danger: true,
      action: () => api.post('/api/auth/logout-everywhere'),
    });
    if (done === undefined || !ctx.isCurrent()) return;
    ctx.signedOut('You are signed out on every device.');
  }
}

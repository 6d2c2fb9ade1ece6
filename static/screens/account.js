// The signed-in user's own account, as the service has it now.

import { api } from '../api.js';
import { h } from '../dom.js';

export async function render(container, ctx) {
  const me = await api.get('/api/auth/me');
  if (!ctx.isCurrent()) return;
  container.append(
    h('h1', {}, 'My account'),
    h('dl', { class: 'facts' },
      h('dt', {}, 'Username'), h('dd', {}, me.username),
      h('dt', {}, 'E-mail'), h('dd', {}, me.email),
      h('dt', {}, 'Role'), h('dd', {}, ctx.roleLabel(me.role))),
    me.role === 'admin'
      ? h('p', { class: 'muted' }, 'Administrators change e-mail addresses, passwords and roles under ', h('a', { href: '/users' }, 'Users'), '.')
      : h('p', { class: 'muted' }, 'To change your e-mail address, password or role, ask an administrator.'));
}

// The page's one entry module: session state, the router on the History API and the frame.

import { api, setUnauthorizedHandler } from './api.js';
import { h, fill, clear } from './dom.js';
import { withBusy } from './forms.js';
import { SCREENS, PUBLIC_SCREENS, matchPath } from './routes.js';

const root = document.getElementById('app');

const state = {
  user: undefined, // undefined: not asked yet; null: signed out; else the answer of /api/auth/me
  frame: null,
  cleanup: null,
  token: 0,
  notice: null,
};

export function roleLabel(role) {
  if (role === 'admin') return 'Administrator';
  if (role === 'technician') return 'Technician';
  return String(role ?? '');
}

function currentPath() {
  return location.pathname.replace(/\/+$/, '') || '/';
}

// Paths the service answers itself (downloads, files): the router leaves them to the browser.
function isServicePath(path) {
  return /^\/(api|uploads|static)(\/|$)/.test(path);
}

export function navigate(to, { replace = false, notice = null } = {}) {
  state.notice = notice;
  if (replace) history.replaceState(null, '', to);
  else history.pushState(null, '', to);
  render();
}

function find(entries, path) {
  for (const entry of entries) {
    const params = matchPath(entry.path, path);
    if (params) return { entry, params };
  }
  return null;
}

function allowed(entry) {
  return !entry.admin || (state.user && state.user.role === 'admin');
}

async function loadUser() {
  try {
    state.user = await api.get('/api/auth/me', { authFailureIsAnswer: true });
  } catch (error) {
    if (error.status !== 401) throw error;
    state.user = null;
  }
}

// Where to go after sign-in: only an address of this page, never another site.
export function safeNext(next) {
  if (!next) return '/';
  try {
    const url = new URL(next, location.origin);
    if (url.origin !== location.origin || isServicePath(url.pathname)) return '/';
    return url.pathname + url.search;
  } catch {
    return '/';
  }
}

function signInAddress(path) {
  return path && path !== '/' ? `/login?next=${encodeURIComponent(path)}` : '/login';
}

setUnauthorizedHandler(() => {
  const path = currentPath();
  state.user = null;
  state.frame = null;
  if (find(PUBLIC_SCREENS, path)) return;
  navigate(signInAddress(path + location.search), {
    replace: true,
    notice: 'Your session has ended. Sign in again.',
  });
});

function buildFrame() {
  const user = state.user;
  const nav = h('nav', { class: 'nav', 'aria-label': 'Main' });
  const links = [];
  for (const entry of SCREENS) {
    if (!entry.label || !allowed(entry)) continue;
    const link = h('a', { href: entry.path }, entry.label);
    links.push({ entry, link });
    nav.append(link);
  }
  // Global search from the top bar: the results have their own address.
  const searchBox = h('input', { type: 'search', name: 'q', 'aria-label': 'Search the fleet', placeholder: 'Search aircraft, tasks, parts' });
  const search = h('form', { class: 'top-search', role: 'search', onsubmit: (event) => {
    event.preventDefault();
    navigate(`/search?q=${encodeURIComponent(searchBox.value)}`);
  } }, searchBox);
  const banner = h('p', { class: 'banner error', role: 'alert', hidden: true });
  const signOut = h('button', { type: 'button', class: 'ghost', onclick: () => doSignOut(signOut, banner) }, 'Sign out');
  const header = h('header', { class: 'topbar' },
    h('a', { class: 'brand', href: '/' }, 'Hangrix'),
    nav,
    search,
    h('div', { class: 'who' },
      h('span', { class: 'who-name' }, user.username),
      h('span', { class: `role-badge role-${user.role === 'admin' ? 'admin' : 'other'}` }, roleLabel(user.role)),
      signOut));
  // Phones: the bar folds into a menu that holds the links, the search and sign-out.
  const toggle = h('button', { type: 'button', class: 'menu-toggle', 'aria-expanded': 'false', 'aria-controls': 'topbar-menu' }, 'Menu');
  toggle.addEventListener('click', () => {
    const open = header.classList.toggle('open');
    toggle.setAttribute('aria-expanded', String(open));
  });
  header.id = 'topbar-menu';
  header.insertBefore(toggle, nav);
  nav.addEventListener('click', (event) => {
    if (event.target.closest('a')) closeTopMenu(header, toggle);
  });
  search.addEventListener('submit', () => closeTopMenu(header, toggle));
  header.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && header.classList.contains('open')) {
      closeTopMenu(header, toggle);
      toggle.focus();
    }
  });
  const main = h('main', { id: 'main', class: 'main', tabindex: '-1' });
  fill(root, skipLink(), header, banner, main);
  return { main, banner, links, user };
}

function closeTopMenu(header, toggle) {
  header.classList.remove('open');
  toggle.setAttribute('aria-expanded', 'false');
}

// The keyboard's first stop: past the top bar to the screen itself.
function skipLink() {
  return h('a', { class: 'skip-link', href: '#main', onclick: (event) => {
    event.preventDefault();
    const main = document.getElementById('main');
    if (main) main.focus();
  } }, 'Skip to content');
}

async function doSignOut(button, banner) {
  banner.hidden = true;
  try {
    await withBusy(button, 'Signing out…', () => api.post('/api/auth/logout'));
  } catch (error) {
    fill(banner, `Could not sign out: ${error.message}`);
    banner.hidden = false;
    return;
  }
  signedOut('You are signed out.');
}

// The session is over (signed out here or everywhere): back to sign-in with a word why.
function signedOut(notice) {
  state.user = null;
  state.frame = null;
  navigate('/login', { notice });
}

function markActive(path) {
  for (const { entry, link } of state.frame.links) {
    const here = path === entry.path || path.startsWith(`${entry.path}/`);
    if (here) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
}

function runCleanup() {
  // A form left open (the user pressed Back) belongs to the screen being left.
  for (const dialog of document.querySelectorAll('dialog')) dialog.close();
  const cleanup = state.cleanup;
  state.cleanup = null;
  if (typeof cleanup === 'function') {
    try {
      cleanup();
    } catch (error) {
      console.error(error);
    }
  }
}

function showStartupFailure(error) {
  state.frame = null;
  const retry = h('button', { type: 'button', onclick: () => location.reload() }, 'Try again');
  fill(root, h('main', { class: 'card-page' }, h('section', { class: 'card' },
    h('h1', {}, 'Hangrix'),
    h('p', { class: 'form-error', role: 'alert' }, error.message),
    retry)));
}

async function mount(container, match, title) {
  const token = state.token;
  const notice = state.notice;
  const focusedAtStart = document.activeElement;
  state.notice = null;
  let module;
  try {
    module = await match.entry.load();
  } catch (error) {
    if (token !== state.token) return;
    fill(container, h('p', { class: 'form-error', role: 'alert' }, `This screen could not be loaded: ${error.message}`));
    return;
  }
  if (token !== state.token) return;
  clear(container);
  document.title = title ? `${title} · Hangrix` : 'Hangrix';
  const ctx = {
    user: state.user,
    params: match.params,
    query: new URLSearchParams(location.search),
    notice,
    navigate,
    safeNext,
    roleLabel,
    setTitle: (text) => { document.title = `${text} · Hangrix`; },
    // A stale screen (the user has moved on) must not draw into the page any more.
    isCurrent: () => token === state.token,
    signedOut,
    signedIn: async () => {
      state.user = undefined;
      state.frame = null;
      await loadUser();
    },
  };
  try {
    const cleanup = await module.render(container, ctx);
    if (token === state.token) state.cleanup = cleanup;
    else if (typeof cleanup === 'function') cleanup();
  } catch (error) {
    if (token !== state.token || error.status === 401) return;
    fill(container, h('p', { class: 'form-error', role: 'alert' }, error.message));
  }
  if (token !== state.token) return;
  // Keyboard and screen-reader users land on the new screen, not on a stale link. Someone who
  // went on typing elsewhere (the top bar's search) while the screen loaded keeps their place.
  // In the next frame: the screen's first layout then comes with its paint rather than on top
  // of the work that built it.
  requestAnimationFrame(() => {
    if (token !== state.token) return;
    const active = document.activeElement;
    const movedOn = active && active !== focusedAtStart && active !== document.body && active.isConnected;
    if (!movedOn && !container.contains(active)) {
      const heading = container.querySelector('h1');
      if (heading) {
        heading.tabIndex = -1;
        heading.focus({ preventScroll: true });
      }
    }
  });
}

async function render() {
  const token = ++state.token;
  runCleanup();
  const path = currentPath();

  if (state.user === undefined) {
    // The screen's code loads while the session is asked for (import() keeps the module).
    const early = find(SCREENS, path);
    if (early) early.entry.load().catch(() => {});
    try {
      await loadUser();
    } catch (error) {
      if (token === state.token) showStartupFailure(error);
      return;
    }
    if (token !== state.token) return;
  }

  const publicMatch = find(PUBLIC_SCREENS, path);
  if (publicMatch) {
    if (state.user) {
      navigate(safeNext(new URLSearchParams(location.search).get('next')), { replace: true });
      return;
    }
    state.frame = null;
    const container = h('main', { class: 'card-page' });
    fill(root, container);
    await mount(container, publicMatch, publicMatch.entry.title);
    return;
  }

  if (!state.user) {
    navigate(signInAddress(path + location.search), { replace: true, notice: state.notice });
    return;
  }

  if (path === '/') {
    const home = SCREENS.find((entry) => entry.label && allowed(entry));
    navigate(home ? home.path : '/account', { replace: true });
    return;
  }

  if (!state.frame || state.frame.user !== state.user) state.frame = buildFrame();
  markActive(path);
  state.frame.banner.hidden = true;
  const main = state.frame.main;
  const match = find(SCREENS, path);
  if (!match) {
    document.title = 'Not found · Hangrix';
    fill(main, h('h1', {}, 'Nothing here'),
      h('p', {}, 'There is no screen at this address. ', h('a', { href: '/' }, 'Go to the start screen'), '.'));
    main.focus({ preventScroll: true });
    return;
  }
  if (!allowed(match.entry)) {
    document.title = `${match.entry.title || match.entry.label} · Hangrix`;
    fill(main, h('h1', {}, match.entry.title || match.entry.label),
      h('p', { class: 'form-error', role: 'alert' }, 'Admin access required'));
    return;
  }
  await mount(main, match, match.entry.title || match.entry.label);
}

document.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  const link = event.target.closest('a[href]');
  if (!link || link.target || link.hasAttribute('download')) return;
  const url = new URL(link.href, location.href);
  if (url.origin !== location.origin || isServicePath(url.pathname)) return;
  event.preventDefault();
  if (url.pathname + url.search !== location.pathname + location.search) navigate(url.pathname + url.search);
});

window.addEventListener('popstate', () => render());

render();

// The screens of the application frame, in navigation order.
//
// Each entry: `path` (segments starting with ":" are parameters, e.g. "/aircraft/:aircraft_id/tasks"),
// `load` (imports the screen module, which exports `render(main, ctx)`), and optionally
// `label` (shown in the navigation; entries without one are reachable by address only),
// `admin: true` (administrators only; others see the service's refusal text) and `title`.
// An entry's navigation link is highlighted for its own path and every path below it.
// The first labelled entry the user may open is the home screen "/".
export const SCREENS = [
  { path: '/dashboard', label: 'Dashboard', load: () => import('./screens/dashboard.js') },
  { path: '/users', label: 'Users', admin: true, load: () => import('./screens/users.js') },
  { path: '/account', label: 'My account', load: () => import('./screens/account.js') },
  { path: '/aircraft', label: 'Fleet', load: () => import('./screens/fleet.js') },
  { path: '/aircraft/new', title: 'New aircraft', load: () => import('./screens/aircraft_form.js') },
  { path: '/aircraft/:aircraft_id', title: 'Aircraft', load: () => import('./screens/aircraft.js') },
  { path: '/aircraft/:aircraft_id/edit', title: 'Edit aircraft', load: () => import('./screens/aircraft_form.js') },
  { path: '/aircraft/:aircraft_id/tasks', title: 'Tasks', load: () => import('./screens/tasks.js') },
  { path: '/aircraft/:aircraft_id/packages', title: 'Packages', load: () => import('./screens/packages.js') },
  { path: '/aircraft/:aircraft_id/packages/:task_id', title: 'Package', load: () => import('./screens/packages.js') },
  { path: '/aircraft/:aircraft_id/parts', title: 'Parts & compliance', load: () => import('./screens/parts.js') },
  { path: '/aircraft/:aircraft_id/compliance', title: 'Compliance', load: () => import('./screens/compliance.js') },
  { path: '/aircraft/:aircraft_id/components', title: 'Components', load: () => import('./screens/components.js') },
  { path: '/components', label: 'Stock', load: () => import('./screens/components.js') },
  { path: '/fleet/tasks', label: 'Fleet tasks', load: () => import('./screens/fleet_tasks.js') },
  { path: '/fleet/inspections', title: 'Fleet inspections', load: () => import('./screens/fleet_inspections.js') },
  { path: '/forecast', label: 'Forecast', load: () => import('./screens/forecast.js') },
  { path: '/aircraft/:aircraft_id/forecast', title: 'Forecast', load: () => import('./screens/forecast.js') },
  { path: '/search', title: 'Search', load: () => import('./screens/search.js') },
  { path: '/import', label: 'Import', load: () => import('./screens/import.js') },
  { path: '/backup', label: 'Backups', load: () => import('./screens/backup.js') },
  { path: '/integrity', label: 'Record integrity', admin: true, load: () => import('./screens/integrity.js') },
];

// Screens shown without a session, outside the frame.
export const PUBLIC_SCREENS = [
  { path: '/login', title: 'Sign in', load: () => import('./screens/login.js') },
  { path: '/register', title: 'Create an account', load: () => import('./screens/register.js') },
];

// Matches a pattern such as "/aircraft/:aircraft_id" against a path; answers the parameters
// (decoded text) or null.
export function matchPath(pattern, path) {
  const want = pattern.split('/').filter(Boolean);
  const have = path.split('/').filter(Boolean);
  if (want.length !== have.length) return null;
  const params = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(':')) {
      try {
        params[want[i].slice(1)] = decodeURIComponent(have[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== have[i]) {
      return null;
    }
  }
  return params;
}

// The page's routes live in the address fragment, so the served document is always index.html.
import { useEffect, useState } from 'preact/hooks';

export const ROUTE_PATHS = ['/', '/devices', '/account', '/installs', '/settings'] as const;
export type RoutePath = (typeof ROUTE_PATHS)[number];

export const START_PATH: RoutePath = '/';

export function pathFromHash(hash: string): string {
  const path = hash.startsWith('#') ? hash.slice(1) : hash;
  return path === '' ? START_PATH : path;
}

export function isRoutePath(path: string): path is RoutePath {
  return (ROUTE_PATHS as readonly string[]).includes(path);
}

export function routeHref(path: RoutePath): string {
  return `#${path}`;
}

function currentRoute(): RoutePath {
  const path = pathFromHash(window.location.hash);
  if (isRoutePath(path)) return path;
  // Replacing the entry keeps "back" from returning to the unknown path.
  window.history.replaceState(window.history.state, '', routeHref(START_PATH));
  return START_PATH;
}

/** The current route; an unknown path is replaced by the start page at once. */
export function useHashRoute(): RoutePath {
  const [route, setRoute] = useState<RoutePath>(currentRoute);
  useEffect(() => {
    const onChange = (): void => setRoute(currentRoute());
    window.addEventListener('hashchange', onChange);
    // A change between the first render and this effect would otherwise be missed.
    onChange();
    return () => window.removeEventListener('hashchange', onChange);
  }, []);
  return route;
}

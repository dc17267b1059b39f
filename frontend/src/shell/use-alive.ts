import { useEffect, useRef } from 'preact/hooks';

/**
 * A check that a page is still shown. Answers that arrive after the page was left must change
 * nothing, so every asynchronous continuation asks it before touching state.
 */
export function useAlive(): () => boolean {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return () => alive.current;
}

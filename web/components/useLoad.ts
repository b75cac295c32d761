// "Loading, error, data" of a view that loads from a back end, with the console's one rule for
// loads that overlap (a retry, a refresh, a change made in the detail panel): loads are never
// cancelled, and each applies its own outcome when it settles, so the last load to settle
// decides what the view shows. The first to settle ends the loading state.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError } from '@/lib/api';

interface LoadState<T> {
  /** The value of the last success to settle; null until one has. A later failure keeps it. */
  data: T | null;
  /** The failure that settled last, unless a success settled after it. */
  error: string | null;
  loading: boolean;
}

export interface Loaded<T> extends LoadState<T> {
  /** Starts another load; any still under way go on and apply their outcome when they settle. */
  reload: () => void;
}

/**
 * Runs `load` once on mount and again at each `reload`. A failure shows the `ApiError`'s own
 * message, any other failure `failureText`. `load` is read at each start, so it need not keep
 * its identity between renders.
 */
export function useLoad<T>(load: () => Promise<T>, failureText: string): Loaded<T> {
  const [state, setState] = useState<LoadState<T>>({ data: null, error: null, loading: true });
  const source = useRef({ load, failureText });
  source.current = { load, failureText };

  const reload = useCallback(() => {
    const { load: start, failureText: fallback } = source.current;
    setState((s) => ({ ...s, error: null, loading: true }));
    start().then(
      (data) => setState({ data, error: null, loading: false }),
      (e: unknown) => setState((s) => ({ ...s, error: e instanceof ApiError ? e.message : fallback, loading: false })),
    );
  }, []);

  // Runs in the same commit as the frame's sign-in check, not after it.
  useEffect(reload, [reload]);

  return { ...state, reload };
}

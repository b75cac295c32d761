import { act, renderHook } from '@testing-library/react';
import { useLoad } from '@/components/useLoad';
import { ApiError } from '@/lib/api';

type Outcome = { value: string } | { failure: Error };
type Shown = { data: string | null; error: string | null; loading: boolean };

/** A hook whose every load waits until the test settles it, by its place in the order of starts. */
function withLoads() {
  const pending: { settle: (outcome: Outcome) => Promise<void> }[] = [];
  const load = vi.fn(
    () =>
      new Promise<string>((resolve, reject) => {
        pending.push({
          settle: (outcome) =>
            act(async () => {
              if ('value' in outcome) resolve(outcome.value);
              else reject(outcome.failure);
            }),
        });
      }),
  );
  const { result } = renderHook(() => useLoad(load, '加载失败'));
  const shown = (): Shown => {
    const { data, error, loading } = result.current;
    return { data, error, loading };
  };
  return { load, pending, shown, reload: () => act(() => result.current.reload()) };
}

describe('a view\'s loads', () => {
  it('start once on mount, loading and with nothing to show', () => {
    const { load, shown } = withLoads();
    expect(load).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual({ data: null, error: null, loading: true });
  });

  it.each<[string, Outcome, Outcome, Shown, Shown]>([
    // the later load settles first, then the earlier one: what shows after each
    ['two successes', { value: 'later' }, { value: 'earlier' },
      { data: 'later', error: null, loading: false }, { data: 'earlier', error: null, loading: false }],
    ['a success, then a failure that keeps the data', { value: 'later' }, { failure: new ApiError('请求失败 (503)', 503) },
      { data: 'later', error: null, loading: false }, { data: 'later', error: '请求失败 (503)', loading: false }],
    ['a failure, then a success that clears it', { failure: new ApiError('请求失败 (503)', 503) }, { value: 'earlier' },
      { data: null, error: '请求失败 (503)', loading: false }, { data: 'earlier', error: null, loading: false }],
    ['two failures, the last not an ApiError', { failure: new ApiError('请求失败 (503)', 503) }, { failure: new TypeError('boom') },
      { data: null, error: '请求失败 (503)', loading: false }, { data: null, error: '加载失败', loading: false }],
  ])('settling out of order, %s: the first to settle ends loading, the last decides', async (_name, later, earlier, afterLater, atEnd) => {
    const { load, pending, shown, reload } = withLoads();
    reload();
    expect(load).toHaveBeenCalledTimes(2);
    await pending[1].settle(later);
    expect(shown()).toEqual(afterLater);
    await pending[0].settle(earlier);
    expect(shown()).toEqual(atEnd);
  });

  it('a reload after a failure is loading again with the failure gone, and keeps the data it had', async () => {
    const { pending, shown, reload } = withLoads();
    await pending[0].settle({ value: 'first' });
    reload();
    await pending[1].settle({ failure: new TypeError('boom') });
    reload();
    expect(shown()).toEqual({ data: 'first', error: null, loading: true });
  });
});

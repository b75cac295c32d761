import { forwardTo, isActiveInSideBar, isActiveInTopBar, routeHref, routeOf } from '@/lib/navigation';

describe('route addresses', () => {
  it.each([
    ['/devices', '/devices', '/devices/'],
    ['/devices/', '/devices', '/devices/'],
    ['/devices//', '/devices', '/devices/'],
    ['/devices/?q=1#top', '/devices', '/devices/'],
    ['/sessions#x', '/sessions', '/sessions/'],
    ['/', '/', '/'],
    ['', '/', '/'],
    ['/?from=x', '/', '/'],
  ])('%j is the route %j with the address %j', (path, route, href) => {
    expect(routeOf(path)).toBe(route);
    expect(routeHref(path)).toBe(href);
  });
});

describe('active navigation entry', () => {
  it.each([
    // current,        entry,       side bar, top bar
    ['/devices', '/devices', true, true],
    ['/devices/', '/devices', true, true],
    ['/devices/abc', '/devices', true, false],
    ['/devices-old', '/devices', false, false],
    ['/devicesx/a', '/devices', false, false],
    ['/sessions', '/devices', false, false],
    ['/settings/', '/settings', true, true],
    ['/', '/devices', false, false],
  ])('on %j the entry %j is side-bar active %s, top-bar active %s', (current, entry, side, top) => {
    expect(isActiveInSideBar(current, entry)).toBe(side);
    expect(isActiveInTopBar(current, entry)).toBe(top);
  });
});

describe('forwardTo', () => {
  it('replaces the history entry with the slashed address and swallows an abandoned route change', async () => {
    const replace = vi.fn(() => Promise.reject(new Error('Route Cancelled')));
    forwardTo({ replace }, '/login');
    expect(replace).toHaveBeenCalledWith('/login/');
    // An unhandled rejection would fail the run; give it the chance to surface.
    await new Promise((r) => setTimeout(r, 0));
  });
});

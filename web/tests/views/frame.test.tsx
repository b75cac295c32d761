import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderToStaticMarkup } from 'react-dom/server';
import { useEffect } from 'react';
import AppFrame from '@/components/AppFrame';

const router = vi.hoisted(() => ({
  pathname: '/devices',
  asPath: '/devices/',
  replace: vi.fn(() => Promise.resolve(true)),
  push: vi.fn(() => Promise.resolve(true)),
  prefetch: vi.fn(() => Promise.resolve()),
}));
vi.mock('next/router', () => ({ useRouter: () => router }));
// Head renders its children in place, so the title the frame sets is visible to the test.
vi.mock('next/head', () => ({ default: ({ children }: { children: React.ReactNode }) => <>{children}</> }));
const signOut = vi.hoisted(() => vi.fn());
vi.mock('@/lib/auth', async (importOriginal) => ({ ...(await importOriginal<object>()), signOut }));

const WAITING =
  '<div class="flex min-h-screen items-center justify-center bg-slate-50"><span class="skeleton h-4 w-4 rounded-full"></span></div>';

function store(token: string | null, account?: string) {
  localStorage.clear();
  if (token !== null) localStorage.setItem('ovrin.om.token', token);
  if (account !== undefined) localStorage.setItem('ovrin.om.account', account);
}

beforeEach(() => {
  router.pathname = '/devices';
  router.asPath = '/devices/';
  router.replace.mockClear();
  router.push.mockClear();
  signOut.mockClear();
  localStorage.clear();
});

describe('sign-in check', () => {
  it.each([
    ['no token', null],
    ['an empty token', ''],
  ])('with %s it forwards to the login view and never shows the content', (_name, token) => {
    store(token, JSON.stringify({ email: 'a@b.c' }));
    const { container } = render(<AppFrame title="设备机群">secret content</AppFrame>);
    expect(router.replace).toHaveBeenCalledTimes(1);
    expect(router.replace).toHaveBeenCalledWith('/login/');
    expect(container.innerHTML).toBe(WAITING);
    expect(screen.queryByText('secret content')).toBeNull();
    expect(container.querySelector('title')).toBeNull();
  });

  it('pre-renders exactly the waiting state, whatever is stored', () => {
    store('tok', JSON.stringify({ email: 'a@b.c' }));
    expect(renderToStaticMarkup(<AppFrame title="设置">content</AppFrame>)).toBe(WAITING);
  });

  it('starts the view’s own first load even when the check fails', () => {
    store(null);
    const load = vi.fn();
    function View() {
      useEffect(load, []);
      return <AppFrame title="远程会话">list</AppFrame>;
    }
    render(<View />);
    expect(load).toHaveBeenCalledTimes(1);
    expect(router.replace).toHaveBeenCalledWith('/login/');
  });

  it('shows the content once signed in and checks only once per frame', () => {
    store('tok', JSON.stringify({ email: 'a@b.c' }));
    const { rerender } = render(<AppFrame title="设备机群">fleet here</AppFrame>);
    expect(screen.getByText('fleet here')).toBeInTheDocument();
    // A sign-out elsewhere is not noticed while the frame lives.
    localStorage.clear();
    rerender(<AppFrame title="设备机群">fleet again</AppFrame>);
    expect(screen.getByText('fleet again')).toBeInTheDocument();
    expect(router.replace).not.toHaveBeenCalled();
  });
});

describe('account display', () => {
  it.each([
    ['an e-mail', JSON.stringify({ email: 'ops@ovrin.example' }), 'ops@ovrin.example', 'O'],
    ['a lower-case first letter', JSON.stringify({ email: 'zhang@x.cn' }), 'zhang@x.cn', 'Z'],
    ['a non-letter first character', JSON.stringify({ email: '1st@x.cn' }), '1st@x.cn', '1'],
    ['a first character outside the BMP', JSON.stringify({ email: '𝒶@x.cn' }), '𝒶@x.cn', '𝒶'],
    ['no account', undefined, '—', 'U'],
    ['an account without e-mail', JSON.stringify({ role: 'admin' }), '—', 'U'],
    ['an empty e-mail', JSON.stringify({ email: '' }), '—', 'U'],
    ['an e-mail that is not text', JSON.stringify({ email: 42 }), '—', 'U'],
    ['an account that is not JSON', '{oops', '—', 'U'],
    ['an account that is JSON null', 'null', '—', 'U'],
    ['an e-mail only under "__proto__"', '{"__proto__":{"email":"x@y.z"}}', '—', 'U'],
  ])('with %s (stored %j) it shows %j and the initial %j', (_name, account, email, initial) => {
    store('tok', account);
    render(<AppFrame title="远程会话">view</AppFrame>);
    const header = screen.getByRole('banner');
    expect(within(header).getByText(email)).toBeInTheDocument();
    expect(within(header).getByText(initial, { exact: true })).toBeInTheDocument();
  });
});

describe('document title', () => {
  it.each([
    ['设置', '设置 — Ovrin 运维控制台'],
    ['设备机群', '设备机群 — Ovrin 运维控制台'],
    [undefined, 'Ovrin 运维控制台'],
    ['', 'Ovrin 运维控制台'],
  ])('for the title %j it is %j once ready', (title, expected) => {
    store('tok');
    const { container } = render(<AppFrame title={title}>x</AppFrame>);
    expect(container.querySelector('title')?.textContent).toBe(expected);
  });
});

describe('navigation', () => {
  const labels = ['设备机群', '远程会话', '设置'];

  it.each([
    // route,         side-bar active,  top-bar active
    ['/devices', '设备机群', '设备机群'],
    ['/sessions', '远程会话', '远程会话'],
    ['/settings', '设置', '设置'],
    ['/devices/abc', '设备机群', null],
  ])('on %s the side bar marks %j and the icon row %j', (pathname, side, top) => {
    router.pathname = pathname;
    store('tok');
    render(<AppFrame title="t">x</AppFrame>);
    const [sideNav, topNav] = screen.getAllByRole('navigation');
    for (const label of labels) {
      const sideLink = within(sideNav).getByRole('link', { name: label });
      const topLink = within(topNav).getByRole('link', { name: label });
      expect(sideLink.classList.contains('nav-item-active')).toBe(label === side);
      expect(topLink.classList.contains('nav-item-active')).toBe(label === top);
    }
  });

  it('links to each route by its slashed address, the icon row without visible labels', () => {
    // What next.config's trailingSlash sets in the build; Link normalises addresses by it.
    vi.stubEnv('__NEXT_TRAILING_SLASH', 'true');
    store('tok');
    render(<AppFrame title="t">x</AppFrame>);
    const [sideNav, topNav] = screen.getAllByRole('navigation');
    const hrefs = (nav: HTMLElement) => within(nav).getAllByRole('link').map((a) => a.getAttribute('href'));
    expect(hrefs(sideNav)).toEqual(['/devices/', '/sessions/', '/settings/']);
    expect(hrefs(topNav)).toEqual(['/devices/', '/sessions/', '/settings/']);
    expect(topNav.textContent).toBe('');
    expect(topNav.querySelector('[title]')).toBeNull();
    vi.unstubAllEnvs();
  });
});

describe('search box', () => {
  it('takes typing and Enter without searching, navigating or changing the page', async () => {
    store('tok', JSON.stringify({ email: 'a@b.c' }));
    const { container } = render(<AppFrame title="t">view content</AppFrame>);
    const box = screen.getByPlaceholderText('搜索设备 / 激活码 / 会话…');
    const before = container.innerHTML;
    await userEvent.type(box, 'plc-01{Enter}');
    expect(box).toHaveValue('plc-01');
    expect(box.closest('form')).toBeNull();
    expect(router.replace).not.toHaveBeenCalled();
    expect(router.push).not.toHaveBeenCalled();
    expect(container.innerHTML).toBe(before);
  });
});

describe('sign-out', () => {
  it('the side-bar button signs out', async () => {
    store('tok');
    render(<AppFrame title="t">x</AppFrame>);
    await userEvent.click(screen.getByRole('button', { name: '退出登录' }));
    expect(signOut).toHaveBeenCalledTimes(1);
  });
});

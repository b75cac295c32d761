import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import fc from 'fast-check';
import SettingsPage from '@/pages/settings';
import { settings } from '@/lib/settings';

const router = vi.hoisted(() => ({
  pathname: '/settings',
  asPath: '/settings/',
  replace: vi.fn(() => Promise.resolve(true)),
  prefetch: vi.fn(() => Promise.resolve()),
}));
vi.mock('next/router', () => ({ useRouter: () => router }));
const signOut = vi.hoisted(() => vi.fn());
vi.mock('@/lib/auth', async (importOriginal) => ({ ...(await importOriginal<object>()), signOut }));

function signedInWith(account?: string) {
  localStorage.clear();
  localStorage.setItem('ovrin.om.token', 'tok');
  if (account !== undefined) localStorage.setItem('ovrin.om.account', account);
}

/** The value shown beside a label in one of the cards. */
function valueOf(card: string, label: string): string | null {
  const section = screen.getByRole('heading', { name: card }).closest('section')!;
  const row = within(section).getByText(label).parentElement!;
  return row.lastElementChild!.textContent;
}

beforeEach(() => signOut.mockClear());

describe('settings view', () => {
  it.each([
    ['a full account', { email: 'ops@ovrin.example', display_name: '王工', role: 'admin' }, ['ops@ovrin.example', '王工', 'admin']],
    ['a null display name', { email: 'a@b.cn', display_name: null, role: 'engineer' }, ['a@b.cn', '—', 'engineer']],
    ['empty texts', { email: '', display_name: '', role: '' }, ['—', '—', '—']],
    ['values of the wrong type', { email: 5, display_name: { x: 1 }, role: ['a'] }, ['—', '—', '—']],
    ['no account at all', undefined, ['—', '—', '—']],
  ])('with %s shows e-mail, display name and role as %j', async (_n, account, [email, name, role]) => {
    signedInWith(account === undefined ? undefined : JSON.stringify(account));
    render(<SettingsPage />);
    await screen.findByRole('heading', { level: 1, name: '设置' });
    expect(valueOf('账号', '邮箱')).toBe(email);
    expect(valueOf('账号', '显示名')).toBe(name);
    expect(valueOf('账号', '角色')).toBe(role);
  });

  it('shows both back-end base URLs exactly as configured, with the note', async () => {
    signedInWith(JSON.stringify({ email: 'a@b.cn' }));
    render(<SettingsPage />);
    await screen.findByRole('heading', { level: 1, name: '设置' });
    expect(valueOf('后端连接', '授权管理 (Cloudflare)')).toBe(settings.authBaseUrl);
    expect(valueOf('后端连接', 'VIP 管理节点')).toBe(settings.vipBaseUrl);
    expect(
      screen.getByText('授权/激活/总配额权威在授权管理 (全球边缘); 远程运维会话编排 + MeshCentral + 节点机群在 VIP 管理节点。'),
    ).toBeInTheDocument();
    expect(screen.getByText('账号信息与后端连接')).toBeInTheDocument();
  });

  it('offers sign-out in the account card as well as in the side bar', async () => {
    signedInWith();
    render(<SettingsPage />);
    const account = (await screen.findByRole('heading', { name: '账号' })).closest('section')!;
    await userEvent.click(within(account).getByRole('button', { name: '退出登录' }));
    await userEvent.click(within(screen.getByRole('complementary')).getByRole('button', { name: '退出登录' }));
    expect(signOut).toHaveBeenCalledTimes(2);
  });

  it('shows no account card without a token and leaves for the login view', () => {
    localStorage.clear();
    render(<SettingsPage />);
    expect(screen.queryByRole('heading', { name: '账号' })).toBeNull();
    expect(router.replace).toHaveBeenCalledWith('/login/');
  });

  it('shows stored accounts of any shape as text, with "—" for anything that is not a non-empty text', async () => {
    const hostile = fc.constantFrom('<script>alert(1)</script>', '<img src=x onerror=alert(1)>', '__proto__', '', ' ');
    const value = fc.oneof(hostile, fc.string(), fc.integer(), fc.boolean(), fc.constant(null), fc.object(), fc.array(fc.string()));
    const account = fc.oneof(
      fc.dictionary(fc.constantFrom('email', 'display_name', 'role', '__proto__', 'constructor'), value),
      value,
    );
    await fc.assert(
      fc.asyncProperty(account, async (stored) => {
        cleanup();
        signedInWith(JSON.stringify(stored));
        const { container } = render(<SettingsPage />);
        await screen.findByRole('heading', { level: 1, name: '设置' });
        expect(container.querySelector('script, img')).toBeNull();
        const fields = stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
        const shown = (v: unknown) => (typeof v === 'string' && v !== '' ? v : '—');
        const own = (k: string) => (Object.prototype.hasOwnProperty.call(fields, k) ? fields[k] : undefined);
        expect(valueOf('账号', '邮箱')).toBe(shown(own('email')));
        expect(valueOf('账号', '显示名')).toBe(shown(own('display_name')));
        expect(valueOf('账号', '角色')).toBe(shown(own('role')));
      }),
      { numRuns: 40 },
    );
  }, 60_000);
});

import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderToStaticMarkup } from 'react-dom/server';
import LoginPage from '@/pages/login';
import { settings } from '@/lib/settings';

const router = vi.hoisted(() => ({ pathname: '/login', asPath: '/login/', replace: vi.fn(() => Promise.resolve(true)) }));
vi.mock('next/router', () => ({ useRouter: () => router }));
vi.mock('next/head', () => ({ default: ({ children }: { children: React.ReactNode }) => <>{children}</> }));

/** An answer with its whole body, or one whose connection breaks after the first part of it (`cutBody`). */
type Answer = { status: number; body?: string } | { status: number; cutBody: string } | 'network-failure';

/** Stubs the page's fetch with one answer for the sign-in request; yields the recorded calls. */
function answerWith(answer: Answer | Promise<Answer>) {
  const fetch = vi.fn(async (_url: string, _init: RequestInit) => {
    const a = await answer;
    if (a === 'network-failure') throw new TypeError('Failed to fetch');
    if ('cutBody' in a) {
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(a.cutBody));
          controller.error(new TypeError('network error'));
        },
      });
      return new Response(stream, { status: a.status });
    }
    return new Response(a.body ?? null, { status: a.status });
  });
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

const emailBox = () => screen.getByRole('textbox', { name: '邮箱' });
const passwordBox = () => screen.getByLabelText('密码');
const submitButton = () => screen.getByRole('button', { name: /登 录|登录中…/ });

async function fillIn(email: string, password: string) {
  const user = userEvent.setup();
  if (email) await user.type(emailBox(), email);
  if (password) await user.type(passwordBox(), password);
  return user;
}

beforeEach(() => {
  router.replace.mockClear();
  localStorage.clear();
});
afterEach(() => vi.unstubAllGlobals());

describe('login view', () => {
  it.each([
    ['', '', false],
    ['   ', 'secret', false],
    ['a@b.cn', '', false],
    ['a@b.cn', 's', true],
    ['a@b.cn', ' ', true],
  ])('with e-mail %j and password %j the button is enabled: %s', async (email, password, enabled) => {
    render(<LoginPage />);
    await fillIn(email, password);
    if (enabled) expect(submitButton()).toBeEnabled();
    else expect(submitButton()).toBeDisabled();
  });

  it('sends the e-mail trimmed and the password exactly as typed', async () => {
    const fetch = answerWith({ status: 200, body: JSON.stringify({ data: { access_token: 't', account: {} } }) });
    render(<LoginPage />);
    await fillIn('  ops@ovrin.example  ', '  pass word  ');
    await userEvent.click(submitButton());
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${settings.authBaseUrl}/portal/login`);
    expect(init.body).toBe('{"email":"ops@ovrin.example","password":"  pass word  "}');
  });

  it('is busy while the request is under way, and stays busy after success until the view is gone', async () => {
    let answer!: (a: Answer) => void;
    answerWith(new Promise<Answer>((r) => (answer = r)));
    render(<LoginPage />);
    const user = await fillIn('ops@ovrin.example', 'pw');
    await user.click(submitButton());
    expect(submitButton()).toHaveTextContent('登录中…');
    expect(submitButton()).toBeDisabled();
    expect(emailBox()).toBeDisabled();
    expect(passwordBox()).toBeDisabled();

    const account = { email: 'ops@ovrin.example', display_name: null, role: 'engineer', org: 7 };
    await act(async () => answer({ status: 200, body: JSON.stringify({ data: { access_token: 'tok-1', account } }) }));
    await waitFor(() => expect(router.replace).toHaveBeenCalledWith('/devices/'));
    expect(localStorage.getItem('ovrin.om.token')).toBe('tok-1');
    expect(JSON.parse(localStorage.getItem('ovrin.om.account')!)).toEqual(account);
    expect(submitButton()).toHaveTextContent('登录中…');
    expect(emailBox()).toBeDisabled();
  });

  it.each<[string, Answer, string]>([
    ['a refusal with a message', { status: 403, body: '{"success":false,"message":"账号已停用"}' }, '账号已停用'],
    ['success false under 200', { status: 200, body: '{"success":false,"message":"邮箱或密码错误"}' }, '邮箱或密码错误'],
    ['a 401 with a message', { status: 401, body: '{"message":"邮箱或密码错误"}' }, '邮箱或密码错误'],
    ['a 401 without a message', { status: 401 }, '登录已过期，请重新登录'],
    ['a 500 without a message', { status: 500 }, '请求失败 (500)'],
    ['a 429 with an empty message', { status: 429, body: '{"message":""}' }, '请求失败 (429)'],
    ['a 429 with the back end\'s message', { status: 429, body: '{"success":false,"message":"登录尝试过于频繁，请稍后再试"}' }, '登录尝试过于频繁，请稍后再试'],
    ['no answer', 'network-failure', '无法连接服务，请稍后重试'],
    ['success with an empty body', { status: 200 }, '登录失败，请稍后重试'],
    ['success with a body that is not JSON', { status: 200, body: '<html>ok</html>' }, '登录失败，请稍后重试'],
    ['success with JSON null', { status: 200, body: 'null' }, '登录失败，请稍后重试'],
    ['success whose body breaks off', { status: 200, cutBody: '{"success":true,"data":{"access_token":"t' }, '登录失败，请稍后重试'],
    ['a refusal whose body breaks off', { status: 403, cutBody: '{"success":false,"mess' }, '请求失败 (403)'],
    ['a payload without access_token', { status: 200, body: '{"data":{"account":{"email":"a@b.cn"}}}' }, '登录失败，请稍后重试'],
    ['an empty access_token', { status: 200, body: '{"data":{"access_token":"","account":{}}}' }, '登录失败，请稍后重试'],
    ['an access_token that is not text', { status: 200, body: '{"data":{"access_token":123}}' }, '登录失败，请稍后重试'],
    ['a payload that is a bare text', { status: 200, body: '"tok"' }, '登录失败，请稍后重试'],
    ['a payload that is an array', { status: 200, body: '[{"access_token":"t"}]' }, '登录失败，请稍后重试'],
  ])('after %s it shows %j, stores nothing and keeps the fields', async (_name, answer, text) => {
    const fetch = answerWith(answer);
    render(<LoginPage />);
    await fillIn('ops@ovrin.example', ' pw ');
    await userEvent.click(submitButton());
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('ovrin.om.token')).toBeNull();
    expect(router.replace).not.toHaveBeenCalled();
    expect(emailBox()).toHaveValue('ops@ovrin.example');
    expect(passwordBox()).toHaveValue(' pw ');
    expect(submitButton()).toBeEnabled();
    expect(submitButton()).toHaveTextContent('登 录');
  });

  it('keeps the error while editing and clears it on the next submit', async () => {
    let n = 0;
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => (n++ === 0 ? new Response(null, { status: 401 }) : new Promise<Response>(() => undefined))),
    );
    render(<LoginPage />);
    const user = await fillIn('ops@ovrin.example', 'pw');
    await user.click(submitButton());
    expect(await screen.findByText('登录已过期，请重新登录')).toBeInTheDocument();
    await user.type(passwordBox(), 'x');
    expect(screen.getByText('登录已过期，请重新登录')).toBeInTheDocument();
    await user.click(submitButton());
    expect(screen.queryByText('登录已过期，请重新登录')).toBeNull();
  });

  it.each([
    ['the e-mail field', emailBox],
    ['the password field', passwordBox],
  ])('submits with Enter in %s', async (_name, field) => {
    const fetch = answerWith({ status: 401 });
    render(<LoginPage />);
    const user = await fillIn('ops@ovrin.example', 'pw');
    await user.type(field(), '{Enter}');
    await screen.findByText('登录已过期，请重新登录');
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['with the button disabled', 'ops@ovrin.example', ''],
    ['with an e-mail the browser rejects', 'not-an-email', 'pw'],
  ])('sends nothing on Enter %s', async (_name, email, password) => {
    const fetch = answerWith({ status: 401 });
    render(<LoginPage />);
    const user = await fillIn(email, password);
    await user.type(emailBox(), '{Enter}');
    if (password) await user.click(submitButton());
    expect(fetch).not.toHaveBeenCalled();
    expect(submitButton()).toHaveTextContent('登 录');
  });

  it('forwards to the fleet at once when already signed in', () => {
    localStorage.setItem('ovrin.om.token', 'tok');
    render(<LoginPage />);
    expect(router.replace).toHaveBeenCalledWith('/devices/');
    expect(submitButton()).toBeInTheDocument();
  });

  it('links to the product site in a new window without a referrer', () => {
    render(<LoginPage />);
    const link = screen.getByRole('link', { name: '注册 / 了解产品' });
    expect(link).toHaveAttribute('href', settings.productSiteUrl);
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('rel', 'noreferrer');
  });

  it('sets its own title and a viewport without viewport-fit', () => {
    const { container } = render(<LoginPage />);
    expect(container.querySelector('title')?.textContent).toBe('登录 — Ovrin 运维控制台');
    expect(container.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1',
    );
  });

  it('pre-renders the whole card with empty fields and a disabled button', () => {
    localStorage.setItem('ovrin.om.token', 'tok');
    const host = document.createElement('div');
    host.innerHTML = renderToStaticMarkup(<LoginPage />);
    const button = host.querySelector('button[type="submit"]');
    expect(button?.textContent).toBe('登 录');
    expect(button?.hasAttribute('disabled')).toBe(true);
    expect((host.querySelector('input[type="email"]') as HTMLInputElement).value).toBe('');
    expect(host.querySelector('input[type="password"]')).not.toBeNull();
    expect(host.textContent).toContain('仅授权工程师可登录 · 全程操作审计');
  });
});

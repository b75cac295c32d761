import { render } from '@testing-library/react';
import type { AppProps } from 'next/app';

const router = vi.hoisted(() => ({ pathname: '/', asPath: '/', replace: vi.fn(() => Promise.resolve(true)) }));
vi.mock('next/router', () => ({ useRouter: () => router }));
vi.mock('next/head', () => ({ default: ({ children }: { children: React.ReactNode }) => <>{children}</> }));

beforeEach(() => {
  router.replace.mockClear();
  localStorage.clear();
});

describe('redirect views', () => {
  it.each([
    // page,          token,  forwarded to
    ['index', null, '/login/'],
    ['index', '', '/login/'],
    ['index', 'tok', '/devices/'],
    ['nodes', null, '/devices/'],
    ['nodes', 'tok', '/devices/'],
    ['activation', null, '/devices/'],
    ['activation', 'tok', '/devices/'],
  ])('"/%s" with token %j replaces the route with %s and shows nothing', async (page, token, target) => {
    if (token !== null) localStorage.setItem('ovrin.om.token', token);
    const { default: Page } = await import(`@/pages/${page}.tsx`);
    const { container } = render(<Page />);
    expect(container.innerHTML).toBe('');
    expect(router.replace).toHaveBeenCalledTimes(1);
    expect(router.replace).toHaveBeenCalledWith(target);
  });
});

describe('app wrapper', () => {
  const original = Object.getOwnPropertyDescriptor(navigator, 'serviceWorker');
  afterEach(() => {
    if (original) Object.defineProperty(navigator, 'serviceWorker', original);
    else delete (navigator as { serviceWorker?: unknown }).serviceWorker;
  });

  function withWorkerSupport(register: () => unknown) {
    const spy = vi.fn(register);
    Object.defineProperty(navigator, 'serviceWorker', { value: { register: spy }, configurable: true });
    return spy;
  }

  // A fresh module per case: the wrapper registers once per full page load, i.e. per module instance.
  async function freshApp() {
    vi.resetModules();
    return (await import('@/pages/_app')).default;
  }

  function props(Component: AppProps['Component']): AppProps {
    return { Component, pageProps: {}, router: router as unknown as AppProps['router'] };
  }

  it.each([
    ['accepted', () => Promise.resolve({})],
    ['rejected', () => Promise.reject(new DOMException('refused', 'SecurityError'))],
    [
      'throwing at once',
      () => {
        throw new DOMException('opaque origin', 'SecurityError');
      },
    ],
  ])('registers "/sw.js" once per page load and stays silent when registration is %s', async (_name, register) => {
    const spy = withWorkerSupport(register);
    const App = await freshApp();
    const First = () => <p>first page</p>;
    const Second = () => <p>second page</p>;
    const { rerender, getByText } = render(<App {...props(First)} />);
    rerender(<App {...props(Second)} />);
    render(<App {...props(First)} />);
    expect(getByText('second page')).toBeInTheDocument();
    expect(spy).toHaveBeenCalledTimes(1);
    expect(spy).toHaveBeenCalledWith('/sw.js');
    // A rejected registration must not surface as an unhandled rejection.
    await new Promise((r) => setTimeout(r, 0));
  });

  it('renders pages where service workers are not supported', async () => {
    delete (navigator as { serviceWorker?: unknown }).serviceWorker;
    const App = await freshApp();
    const { getByText } = render(<App {...props(() => <p>page</p>)} />);
    expect(getByText('page')).toBeInTheDocument();
  });

  it('sets the default viewport, which a page may replace under the same key', async () => {
    const App = await freshApp();
    const { container } = render(<App {...props(() => null)} />);
    const meta = container.querySelector('meta[name="viewport"]');
    expect(meta?.getAttribute('content')).toBe('width=device-width, initial-scale=1, viewport-fit=cover');
  });
});

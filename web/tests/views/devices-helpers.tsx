// Shared set-up for the fleet view tests: a signed-in store, the request operations replaced by
// controllable fakes, and promises the test settles by hand to order concurrent answers.
import { render, screen, within } from '@testing-library/react';
import DevicesPage from '@/pages/devices';
import { isRendered } from '../stylesheet';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function signIn() {
  localStorage.clear();
  localStorage.setItem('ovrin.om.token', 'tok');
  localStorage.setItem('ovrin.om.account', JSON.stringify({ email: 'eng@ovrin.example' }));
}

export function renderFleet() {
  return render(<DevicesPage />);
}

/** The figures of a summary card, read from its number line: "used / total". */
export function cardFigures(label: string): string {
  const card = screen.getByRole('region', { name: label });
  const used = card.querySelector('[data-figure="used"]')!.textContent;
  const total = card.querySelector('[data-figure="total"]')!.textContent;
  return `${used}/${total}`;
}

/**
 * The cards on screen. The grid keeps every card mounted and hides the ones filtered out, and
 * hides itself under the skeleton, the error card and the empty state; what counts is what the
 * stylesheet makes of that, so the test files using this load it (useConsoleStylesheet).
 */
export function deviceCards(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-device-card]')).filter(isRendered);
}

export function cardByName(name: string): HTMLElement {
  const card = deviceCards().find((c) => within(c).queryByRole('heading', { name }) !== null);
  if (!card) throw new Error(`no card named ${name}`);
  return card;
}

/** The tag chip row's buttons, in order, with the pressed one marked by a star. */
export function chipRow(): string[] {
  const group = screen.queryByRole('group', { name: '标签筛选' });
  if (!group) return [];
  return within(group)
    .getAllByRole('button')
    .map((b) => `${b.textContent}${b.getAttribute('aria-pressed') === 'true' ? '*' : ''}`);
}

/** A window the page opened through the fake `window.open` below. */
export interface FakeWindow {
  opener: unknown;
  /** The address the page sent the window to, and the window's opener at that moment. */
  sent: { url: string; opener: unknown } | null;
  location: { replace: (url: string) => void };
  close: () => void;
}

/**
 * A browser's `window.open`: each call opens a window that records what the page does with it,
 * or none while `blocked` is set (the answer of a browser that blocks the popup).
 */
export function fakeWindows() {
  const windows = { blocked: false, opened: [] as FakeWindow[] };
  const spy = vi.spyOn(window, 'open').mockImplementation(() => {
    if (windows.blocked) return null;
    const popup: FakeWindow = {
      opener: window,
      sent: null,
      location: { replace: (url) => (popup.sent = { url, opener: popup.opener }) },
      close: () => undefined,
    };
    windows.opened.push(popup);
    return popup as unknown as Window;
  });
  return { windows, spy };
}

// The chrome around every signed-in view: sign-in check, document title, side bar (wide
// windows) or icon row (narrow windows), search box, account display and sign-out.
//
// A view renders its whole content inside the frame and owns its own first load, so that
// load starts in the same commit as the frame's check instead of waiting for it; the frame
// only decides whether the content is shown.
import Head from 'next/head';
import Link from 'next/link';
import { useRouter } from 'next/router';
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { getAccount, isSignedIn, signOut } from '@/lib/auth';
import { forwardTo, isActiveInSideBar, isActiveInTopBar, routeHref, routeOf } from '@/lib/navigation';
import { recordOrEmpty, textOf } from '@/lib/records';
import { IconDevices, IconLogout, IconSearch, IconSessions, IconSettings, IconShield } from '@/components/icons';
import signedInViews from '@/signed-in-views.json';

export const PRODUCT_NAME = 'Ovrin 运维控制台';

interface NavEntry {
  route: string;
  label: string;
  Icon: ComponentType<{ className?: string }>;
}

// The icons the list of signed-in views names.
const NAV_ICONS = { IconDevices, IconSessions, IconSettings };

// One entry per signed-in view, in the order of the list they are written in once, for the
// export's configuration and ovrin-serve's caching too.
export const NAV_ENTRIES: readonly NavEntry[] = signedInViews.map(({ route, label, icon }) => ({
  route,
  label,
  Icon: NAV_ICONS[icon as keyof typeof NAV_ICONS],
}));

/** The document title: "<title> — Ovrin 运维控制台", or the product name alone. */
export function documentTitle(title?: string): string {
  return title ? `${title} — ${PRODUCT_NAME}` : PRODUCT_NAME;
}

/** The e-mail of a stored account record, when it holds a non-empty text. */
export function accountEmail(account: unknown): string | null {
  return textOf(recordOrEmpty(account).email) ?? null;
}

/** The initial circle's letter: the e-mail's first character upper-cased, else "U". */
export function accountInitial(email: string | null): string {
  if (!email) return 'U';
  // First code point, so an e-mail starting with an astral character is not cut in half.
  const first = Array.from(email)[0];
  return first.toUpperCase();
}

export interface AppFrameProps {
  title?: string;
  children?: ReactNode;
}

type FrameState = { ready: false } | { ready: true; email: string | null };

export default function AppFrame({ title, children }: AppFrameProps) {
  const router = useRouter();
  const [state, setState] = useState<FrameState>({ ready: false });

  // Once per frame, i.e. once per entry of a framed route: every route change between
  // framed views mounts a new frame, which starts waiting again.
  useEffect(() => {
    if (!isSignedIn()) {
      forwardTo(router, '/login');
      return;
    }
    setState({ ready: true, email: accountEmail(getAccount()) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!state.ready) {
    // The pre-rendered documents of the framed routes hold exactly this markup.
    return (
      <div className="flex min-h-screen items-center justify-center bg-slate-50">
        <span className="skeleton h-4 w-4 rounded-full"></span>
      </div>
    );
  }

  const current = routeOf(router.pathname);

  return (
    <div className="flex min-h-screen bg-slate-50">
      <Head>
        <title>{documentTitle(title)}</title>
      </Head>

      <aside className="hidden w-60 shrink-0 flex-col border-r border-slate-200 bg-white lg:flex">
        <div className="flex h-16 items-center gap-2.5 px-5">
          <span className="flex h-9 w-9 items-center justify-center rounded-xl2 bg-brand">
            <IconShield className="h-5 w-5 text-white" />
          </span>
          <div>
            <div className="text-sm font-extrabold tracking-tight text-ink">Ovrin 运维</div>
            <div className="text-[11px] leading-tight text-slate-400">远程运维管理台</div>
          </div>
        </div>

        {/* The navigation links load their view's script when the pointer comes over them, not
            as soon as they are on screen: that early load ran in the page's first idle moment,
            which on the fleet view is right after the grid's first frame, and held up the next
            input by tens of milliseconds for a script read from the local catalogue in a few. */}
        <nav className="flex flex-1 flex-col gap-1 px-3 py-2">
          {NAV_ENTRIES.map(({ route, label, Icon }) => (
            <Link
              key={route}
              href={routeHref(route)}
              prefetch={false}
              className={isActiveInSideBar(current, route) ? 'nav-item nav-item-active' : 'nav-item'}
              aria-current={isActiveInSideBar(current, route) ? 'page' : undefined}
            >
              <Icon className="h-[18px] w-[18px]" />
              {label}
            </Link>
          ))}
        </nav>

        <div className="border-t border-slate-100 p-3">
          <button type="button" className="nav-item w-full" onClick={() => signOut()}>
            <IconLogout className="h-[18px] w-[18px]" />
            退出登录
          </button>
        </div>
      </aside>

      <div className="flex min-w-0 flex-1 flex-col">
        <header className="sticky top-0 z-10 flex h-16 items-center gap-3 border-b border-slate-200 bg-white/80 px-5 backdrop-blur">
          <nav className="flex gap-1 overflow-x-auto lg:hidden">
            {NAV_ENTRIES.map(({ route, label, Icon }) => (
              // Icon only, no visible label and no tooltip; the accessible name is for
              // screen readers.
              <Link
                key={route}
                href={routeHref(route)}
                prefetch={false}
                aria-label={label}
                className={isActiveInTopBar(current, route) ? 'nav-item nav-item-active shrink-0' : 'nav-item shrink-0'}
                aria-current={isActiveInTopBar(current, route) ? 'page' : undefined}
              >
                <Icon className="h-[18px] w-[18px]" />
              </Link>
            ))}
          </nav>

          {/* Accepts typing and does nothing with it: no form around it, so Enter submits nothing. */}
          <div className="relative hidden max-w-md flex-1 sm:block">
            <IconSearch className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-slate-400" />
            <input type="text" className="input pl-9" placeholder="搜索设备 / 激活码 / 会话…" />
          </div>

          <div className="ml-auto flex items-center gap-3">
            <span className="hidden text-sm text-slate-500 sm:inline">{state.email ?? '—'}</span>
            <span className="flex h-9 w-9 items-center justify-center rounded-full bg-brand-soft text-sm font-bold text-brand">
              {accountInitial(state.email)}
            </span>
          </div>
        </header>

        <main className="flex-1 animate-fade-up py-7">
          <div className="shell">{children}</div>
        </main>
      </div>
    </div>
  );
}

import Head from 'next/head';
import { useRouter } from 'next/router';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { IconShield } from '@/components/icons';
import { ApiError, login } from '@/lib/api';
import { isSignedIn, saveSignIn, signInFrom } from '@/lib/auth';
import { forwardTo } from '@/lib/navigation';
import { settings } from '@/lib/settings';

const SIGN_IN_FAILED = '登录失败，请稍后重试';

export default function LoginPage() {
  const router = useRouter();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The control of the form that had focus when the sign-in started. Disabling the fields while
  // busy takes focus from them (in Chromium it falls to the page body, and typing goes nowhere),
  // so a failed sign-in gives it back there, unless the engineer has put it elsewhere meanwhile.
  const focusBack = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (isSignedIn()) forwardTo(router, '/devices');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (busy) return;
    const target = focusBack.current;
    focusBack.current = null;
    const active = document.activeElement;
    if (target !== null && target.isConnected && (active === null || active === document.body || active === target)) target.focus();
  }, [busy]);

  const canSubmit = !busy && email.trim() !== '' && password !== '';

  async function submit(event: FormEvent<HTMLFormElement>) {
    // The browser has already run its own e-mail check by the time this event fires.
    event.preventDefault();
    if (busy || email.trim() === '' || password === '') return;
    const active = document.activeElement;
    focusBack.current = active instanceof HTMLElement && event.currentTarget.contains(active) ? active : null;
    setBusy(true);
    setError(null);
    try {
      // `login` trims the e-mail itself and sends the password exactly as typed.
      const signIn = signInFrom(await login(email, password));
      if (!signIn) throw new Error('login answer without a usable token');
      saveSignIn(signIn.token, signIn.account);
      // Busy stays set until the view is gone.
      forwardTo(router, '/devices');
    } catch (e) {
      setError(e instanceof ApiError ? e.message : SIGN_IN_FAILED);
      setBusy(false);
    }
  }

  return (
    <>
      <Head>
        <title>登录 — Ovrin 运维控制台</title>
        <meta key="viewport" name="viewport" content="width=device-width, initial-scale=1" />
      </Head>
      <main className="flex min-h-screen items-center justify-center bg-gradient-to-br from-slate-50 via-white to-brand-soft px-5">
        <div className="card w-full max-w-sm p-8 shadow-lift">
          <div className="mb-6 flex items-center gap-2.5">
            <span className="flex h-10 w-10 items-center justify-center rounded-xl2 bg-brand">
              <IconShield className="h-5 w-5 text-white" />
            </span>
            <div>
              <h1 className="text-base font-extrabold tracking-tight text-ink">Ovrin 运维控制台</h1>
              <div className="text-xs leading-tight text-slate-400">远程运维管理端</div>
            </div>
          </div>

          <form className="flex flex-col gap-4" onSubmit={submit}>
            <div>
              <div className="field-label">邮箱</div>
              <input
                className="input"
                type="email"
                name="email"
                autoComplete="email"
                placeholder="engineer@example.com"
                aria-label="邮箱"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                disabled={busy}
              />
            </div>
            <div>
              <div className="field-label">密码</div>
              <input
                className="input"
                type="password"
                name="password"
                autoComplete="current-password"
                placeholder="登录密码"
                aria-label="密码"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                disabled={busy}
              />
            </div>
            {error !== null && <p className="text-xs leading-relaxed text-danger">{error}</p>}
            <button type="submit" className="btn-primary w-full" disabled={!canSubmit}>
              {busy ? '登录中…' : '登 录'}
            </button>
          </form>

          <p className="mt-5 text-center text-[13px] text-slate-500">
            还没有账号?{' '}
            <a
              href={settings.productSiteUrl}
              target="_blank"
              rel="noreferrer"
              className="font-semibold text-brand hover:underline"
            >
              注册 / 了解产品
            </a>
          </p>
          <p className="mt-2 text-center text-xs text-slate-400">仅授权工程师可登录 · 全程操作审计</p>
        </div>
      </main>
    </>
  );
}

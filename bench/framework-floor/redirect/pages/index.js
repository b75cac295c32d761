import { useRouter } from 'next/router';
import { useEffect } from 'react';

// The redirect floor's "/": shows nothing and, once hydrated, forwards on the client to the
// card's page with the router's replace, the way the console's entry view forwards to its
// sign-in page (an effect after hydration, no full page load, no history entry).
export default function Forward() {
  const router = useRouter();
  useEffect(() => {
    router.replace('/login/').catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return null;
}

import { useRouter } from 'next/router';
import { useEffect } from 'react';
import { isSignedIn } from '@/lib/auth';
import { forwardTo } from '@/lib/navigation';

// "/": shows nothing and forwards once, replacing its own history entry so the back
// button never lands here again.
export default function IndexRedirect() {
  const router = useRouter();
  useEffect(() => {
    forwardTo(router, isSignedIn() ? '/devices' : '/login');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return null;
}

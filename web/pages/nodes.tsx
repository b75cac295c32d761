import { useRouter } from 'next/router';
import { useEffect } from 'react';
import { forwardTo } from '@/lib/navigation';

// An old route: forwards to the fleet without a sign-in test of its own; the fleet's frame
// runs the check.
export default function NodesRedirect() {
  const router = useRouter();
  useEffect(() => {
    forwardTo(router, '/devices');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return null;
}

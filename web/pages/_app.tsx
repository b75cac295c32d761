import type { AppProps } from 'next/app';
import Head from 'next/head';
import { useEffect } from 'react';
import { registerServiceWorker } from '@/lib/service-worker';
import '@/styles/globals.css';

export default function App({ Component, pageProps }: AppProps) {
  useEffect(() => {
    registerServiceWorker();
  }, []);

  return (
    <>
      <Head>
        {/* A page replaces this with a viewport of its own under the same key. */}
        <meta key="viewport" name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover" />
      </Head>
      <Component {...pageProps} />
    </>
  );
}

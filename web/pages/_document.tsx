import { Html, Head, Main, NextScript } from 'next/document';

// The common head every route document carries, identical in all of them: what makes the
// console installable (manifest, icon, theme colour) and the standalone-app metadata for
// home-screen launchers. Next renders these children right after the page-managed part of the
// head (charset, viewport, title from next/head) and before its own stylesheet and deferred
// script tags, which is exactly the order the documents need. Every reference is an absolute
// path, so a document works at any route depth and when served as a fallback.
export default function Document() {
  return (
    <Html lang="zh-CN">
      <Head>
        <link rel="manifest" href="/manifest.webmanifest" />
        <meta name="theme-color" content="#0087ff" />
        <link rel="icon" href="/icon.svg" type="image/svg+xml" />
        <link rel="apple-touch-icon" href="/icon.svg" />
        <meta name="apple-mobile-web-app-capable" content="yes" />
        <meta name="mobile-web-app-capable" content="yes" />
        <meta name="apple-mobile-web-app-status-bar-style" content="default" />
        <meta name="apple-mobile-web-app-title" content="Ovrin运维" />
        <meta name="application-name" content="Ovrin运维" />
      </Head>
      <body>
        <Main />
        <NextScript />
      </body>
    </Html>
  );
}

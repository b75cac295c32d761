import { Html, Head, Main, NextScript } from 'next/document';

// The title names the window (WebKit follows it, Chromium's --app window shows it), which is
// how the benchmarks find it; set here, it costs the page no script.
export default function Document() {
  return (
    <Html lang="zh-CN">
      <Head>
        <title>baseline</title>
      </Head>
      <body>
        <Main />
        <NextScript />
      </body>
    </Html>
  );
}

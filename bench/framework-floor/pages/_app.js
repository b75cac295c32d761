// The floor's one stylesheet, loaded the way the console's pages load theirs: a global style
// sheet of the framework, linked from each page's document, which holds the first paint.
import '../styles/floor.css';

export default function App({ Component, pageProps }) {
  return <Component {...pageProps} />;
}

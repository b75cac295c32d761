// The console's real stylesheet inside jsdom, for tests that judge what is on screen rather
// than which attributes an element carries. jsdom applies style sheets of the document to
// getComputedStyle (selectors, specificity, !important, media queries at its 1024 px window),
// but it has no stylesheet of the console's own: this compiles styles/globals.css with the
// project's Tailwind configuration, as the page build does, and adds it to the document.
import path from 'path';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import fs from 'fs';

const WEB = path.resolve(__dirname, '..');
let compiled: Promise<string> | undefined;

function compile(): Promise<string> {
  const source = path.join(WEB, 'styles', 'globals.css');
  // eslint-disable-next-line @typescript-eslint/no-var-requires
  const config = require(path.join(WEB, 'tailwind.config.js'));
  compiled ??= postcss([tailwindcss({ ...config, content: config.content.map((glob: string) => path.join(WEB, glob)) })])
    .process(fs.readFileSync(source, 'utf8'), { from: source })
    .then((result) => result.css);
  return compiled;
}

/** Puts the compiled stylesheet into the test document for the tests of the calling file. */
export function useConsoleStylesheet(): void {
  let style: HTMLStyleElement | undefined;
  beforeAll(async () => {
    style = document.createElement('style');
    style.textContent = await compile();
    document.head.append(style);
  });
  afterAll(() => style?.remove());
}

/**
 * True when the element is laid out: neither it nor an ancestor computes to `display: none`.
 * (The hidden attribute counts only through the stylesheet, as in a browser.)
 */
export function isRendered(element: Element): boolean {
  for (let node: Element | null = element; node !== null; node = node.parentElement) {
    if (getComputedStyle(node).display === 'none') return false;
  }
  return true;
}

// The console's theme: colour tokens, radius, shadows, fonts and motion. The component
// classes built on them live in styles/globals.css, except the icons' (iconClasses below).
const plugin = require('tailwindcss/plugin');
const icons = require('./components/icon-paths.json');

// `icon`: the stroke of every svg icon of components/icons (one path in a 24×24 view box), in
// the current text colour. `icon-mask` + `icon-mask-<name>`: the same outline drawn on the
// element's ::before, 1rem square in the current text colour, through a mask made of the same
// path and stroke: a control shows its icon with no svg and no path element of its own.
// Tailwind writes a class into the stylesheet only when a page names it.
function iconClasses({ addComponents }) {
  const stroke = Object.entries(icons.stroke).map(([k, v]) => `${k}='${v}'`).join(' ');
  const classes = {
    '.icon': { ...icons.stroke, stroke: 'currentColor' },
    '.icon-mask::before': {
      content: "''",
      width: '1rem',
      height: '1rem',
      'background-color': 'currentColor',
      'mask-position': 'center',
      'mask-size': '100% 100%',
      'mask-repeat': 'no-repeat',
    },
  };
  for (const [name, d] of Object.entries(icons.paths)) {
    const svg = `<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' stroke='black' ${stroke}><path d='${d}'/></svg>`;
    // Only what a quoted url() and a data address need escaped: shorter than encodeURIComponent.
    const data = svg.replace(/[%#<>"]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
    classes[`.icon-mask-${name}::before`] = { 'mask-image': `url("data:image/svg+xml,${data}")` };
  }
  addComponents(classes);
}

/** @type {import('tailwindcss').Config} */
module.exports = {
  // lib/ too: modules there may name classes (status colours, for instance).
  content: ['./pages/**/*.{ts,tsx}', './components/**/*.{ts,tsx}', './lib/**/*.{ts,tsx}'],
  theme: {
    // The layouts switch at these two widths only.
    screens: {
      sm: '640px',
      lg: '1024px',
    },
    extend: {
      colors: {
        brand: {
          DEFAULT: '#0087ff',
          // Primary button under the pointer.
          hover: '#0072d9',
          soft: '#e6f2ff',
        },
        ink: {
          DEFAULT: '#0f172a',
          soft: '#334155',
        },
        online: '#10b981',
        offline: '#94a3b8',
        danger: '#ef4444',
        warn: '#f59e0b',
      },
      // Default border colour of every element (the reset reads borderColor.DEFAULT).
      borderColor: {
        DEFAULT: '#e2e8f0',
      },
      borderRadius: {
        xl2: '0.875rem',
      },
      boxShadow: {
        lift: '0 10px 30px -12px rgba(15,23,42,.18)',
        card: '0 1px 2px 0 rgba(15,23,42,.04),0 1px 3px 0 rgba(15,23,42,.06)',
      },
      fontFamily: {
        sans: 'system-ui,-apple-system,Segoe UI,Roboto,Helvetica Neue,Arial,PingFang SC,Microsoft YaHei,sans-serif',
        mono: 'ui-monospace,SFMono-Regular,Menlo,Consolas,monospace',
      },
      keyframes: {
        'fade-up': {
          from: { opacity: '0', transform: 'translateY(6px)' },
          to: { opacity: '1', transform: 'translateY(0)' },
        },
        pulse: {
          '0%, 100%': { opacity: '1' },
          '50%': { opacity: '.5' },
        },
      },
      animation: {
        'fade-up': 'fade-up .25s ease-out',
        pulse: 'pulse 2s cubic-bezier(.4,0,.6,1) infinite',
      },
    },
  },
  // Colours are written as plain values: the pages never fade a colour through the opacity
  // utilities (text-opacity-50 and the like); the slash form (bg-brand/10) does not need them.
  corePlugins: {
    textOpacity: false,
    backgroundOpacity: false,
    borderOpacity: false,
    divideOpacity: false,
    placeholderOpacity: false,
    ringOpacity: false,
    // space-y-* and divide-y write `> :not([hidden]) ~ :not([hidden])` rules: with one of them
    // in the stylesheet every `hidden` switch invalidates the styles of all following siblings,
    // and the fleet grid switches thousands of cards per keystroke (about twice the style work
    // at 10,000 cards). Stacks use flex gaps and `[&>*+*]:border-t` instead.
    space: false,
    divideWidth: false,
    divideColor: false,
    divideStyle: false,
  },
  plugins: [plugin(iconClasses)],
};

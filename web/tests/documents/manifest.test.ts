// @vitest-environment node
// The web manifest and the icon as shipped: what a browser reads to offer installation.
import { describe, expect, it } from 'vitest';
import { outMissing, parseOut, readOut } from './export';

describe.skipIf(outMissing)('web manifest', () => {
  const text = outMissing ? '{}' : readOut('/manifest.webmanifest').toString('utf8');

  it('is JSON with every field, in order, with the product values', () => {
    const manifest = JSON.parse(text);
    // Field order is part of the file: JSON.parse keeps the source order of keys.
    expect(Object.entries(manifest)).toEqual([
      ['name', 'Ovrin 运维控制台'],
      ['short_name', 'Ovrin运维'],
      ['description', 'Ovrin 远程运维管理台 — 设备机群 / 远程桌面 / 文件 / 激活管理 / 节点机群'],
      ['lang', 'zh-CN'],
      ['dir', 'ltr'],
      ['start_url', '/devices/'],
      ['scope', '/'],
      ['display', 'standalone'],
      ['display_override', ['standalone', 'minimal-ui', 'browser']],
      ['orientation', 'any'],
      ['background_color', '#f8fafc'],
      ['theme_color', '#0087ff'],
      ['categories', ['business', 'productivity', 'utilities']],
      [
        'icons',
        [
          { src: '/icon.svg', type: 'image/svg+xml', sizes: 'any', purpose: 'any' },
          { src: '/icon.svg', type: 'image/svg+xml', sizes: '512x512', purpose: 'maskable' },
        ],
      ],
    ]);
  });

  it('starts inside its own scope, on a route that has a stored document', () => {
    const { start_url: start, scope } = JSON.parse(text);
    expect(start.startsWith(scope)).toBe(true);
    expect(() => readOut(`${start}index.html`)).not.toThrow();
  });
});

// Points of a path made of the absolute/relative M, L, H, V, C commands and Z: every end point
// and every control point, in user units.
function pathPoints(d: string): { ends: [number, number][]; controls: [number, number][] } {
  const tokens = d.match(/[a-zA-Z]|-?(?:\d+\.?\d*|\.\d+)/g) ?? [];
  const ends: [number, number][] = [];
  const controls: [number, number][] = [];
  let x = 0;
  let y = 0;
  let start: [number, number] = [0, 0];
  let cmd = '';
  let i = 0;
  const num = () => Number(tokens[i++]);
  while (i < tokens.length) {
    if (/[a-zA-Z]/.test(tokens[i])) cmd = tokens[i++];
    const rel = cmd === cmd.toLowerCase();
    const ox = rel ? x : 0;
    const oy = rel ? y : 0;
    switch (cmd.toUpperCase()) {
      case 'M':
        [x, y] = [ox + num(), oy + num()];
        start = [x, y];
        cmd = rel ? 'l' : 'L';
        break;
      case 'L':
        [x, y] = [ox + num(), oy + num()];
        break;
      case 'H':
        x = ox + num();
        break;
      case 'V':
        y = oy + num();
        break;
      case 'C': {
        const c = [num(), num(), num(), num(), num(), num()];
        controls.push([ox + c[0], oy + c[1]], [ox + c[2], oy + c[3]]);
        [x, y] = [ox + c[4], oy + c[5]];
        break;
      }
      case 'Z':
        [x, y] = start;
        continue;
      default:
        throw new Error(`path command ${cmd} not handled`);
    }
    ends.push([x, y]);
  }
  return { ends, controls };
}

function box(points: [number, number][]) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return { minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys) };
}

describe.skipIf(outMissing)('application icon', () => {
  const svg = outMissing
    ? null
    : parseOut('/icon.svg', 'image/svg+xml').documentElement;

  it('is a 512 × 512 SVG image with its accessible label', () => {
    expect(svg!.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(svg!.localName).toBe('svg');
    for (const [name, value] of [
      ['viewBox', '0 0 512 512'],
      ['width', '512'],
      ['height', '512'],
      ['role', 'img'],
      ['aria-label', 'Ovrin 运维'],
    ]) {
      expect(svg!.getAttribute(name), name).toBe(value);
    }
  });

  it('is brand colour edge to edge, so the whole maskable safe zone is filled', () => {
    const [first] = Array.from(svg!.children);
    expect(first.localName).toBe('rect');
    expect(Number(first.getAttribute('x') ?? 0)).toBe(0);
    expect(Number(first.getAttribute('y') ?? 0)).toBe(0);
    expect(first.getAttribute('width')).toBe('512');
    expect(first.getAttribute('height')).toBe('512');
    expect(first.getAttribute('fill')).toBe('#0087ff');
  });

  it('draws the white shield filled, spanning x 164–340 and y 149–347', () => {
    const shields = svg!.querySelectorAll('path');
    expect(shields).toHaveLength(1);
    const shield = shields[0];
    expect(shield.getAttribute('d')).toBe('M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z');
    expect(shield.getAttribute('fill')).toBe('#ffffff');
    expect(shield.getAttribute('stroke') ?? 'none').toBe('none');

    const m = /^translate\(([\d.]+),\s*([\d.]+)\)\s*scale\(([\d.]+)\)$/.exec(shield.getAttribute('transform') ?? '');
    expect(m, 'transform is translate(…) scale(…)').not.toBeNull();
    const [tx, ty, s] = m!.slice(1).map(Number);
    const place = ([x, y]: [number, number]): [number, number] => [tx + s * x, ty + s * y];

    // A cubic lies inside the hull of its control points, and its end points lie on it; when the
    // box of the end points equals the box of all points, that is the shape's exact extent.
    const { ends, controls } = pathPoints(shield.getAttribute('d')!);
    const outer = box([...ends, ...controls].map(place));
    expect(box(ends.map(place))).toEqual(outer);
    expect(outer).toEqual({ minX: 164, maxX: 340, minY: 149, maxY: 347 });
    expect([(outer.minX + outer.maxX) / 2, (outer.minY + outer.maxY) / 2]).toEqual([252, 248]);
  });
});

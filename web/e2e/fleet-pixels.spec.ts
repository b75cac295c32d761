// The device grid as it is drawn, pixel by pixel: signed in to the demo fleet in Debian's
// Chromium, the settled grid at 1280 px (three columns) and 500 px (one column), and one card
// under keyboard focus with the pointer on a quick button, each compared with a reference image
// in e2e/pixels/. Any change to the cards' markup or classes has to leave these images as they
// are; anti-aliasing noise is tolerated, a moved edge or a changed colour is not.
//
// The references are rendered with a fixed set of fonts (the Debian font packages the project
// installs), given to Chromium through its own fontconfig file, so that fonts installed on one
// machine and not another do not change the glyphs. When a change of the look is intended, run
// with OVRIN_UPDATE_PIXELS=1 to write new references, and look at them before committing.
// On a mismatch the actual image and a diff image go to the test artifacts.
import fs from 'fs';
import os from 'os';
import path from 'path';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { animationsFinished, artifact, useServeAndBrowser } from './harness';
import { DEMO_START_TIMEOUT, startDemo, submitDemoSignIn, type Demo } from './demo-harness';

const REFERENCES = path.join(__dirname, 'pixels');
const UPDATE = process.env.OVRIN_UPDATE_PIXELS === '1';

/**
 * pixelmatch's per-pixel colour distance (0..1) below which two pixels count as equal: low, so
 * that a border going from slate-50 to slate-100 counts. Anti-aliased pixels (glyph and curve
 * edges) are recognised by pixelmatch and not counted at all.
 */
const THRESHOLD = 0.01;
/** Differing pixels allowed, as a fraction of the image: a few glyph edges, never an edge line. */
const MAX_DIFF_FRACTION = 0.0002;

// fonts-dejavu-core, fonts-wqy-microhei and fonts-liberation (scripts/deps.sh): Latin text,
// Chinese text and the metric-compatible stand-ins for the families the theme names.
const FONT_FILES = [
  '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
  '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
  '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf',
  '/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf',
  '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc',
  '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf',
  '/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf',
  '/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf',
  '/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf',
];

let fontDir: string | undefined;

/** A fontconfig set-up that offers Chromium exactly FONT_FILES, with the system's matching rules. */
function fixedFonts(): NodeJS.ProcessEnv {
  fontDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-pixel-fonts-'));
  const files = path.join(fontDir, 'fonts');
  fs.mkdirSync(files);
  for (const file of FONT_FILES) {
    if (!fs.existsSync(file)) throw new Error(`font ${file} is missing: run scripts/deps.sh`);
    fs.symlinkSync(file, path.join(files, path.basename(file)));
  }
  const conf = path.join(fontDir, 'fonts.conf');
  fs.writeFileSync(
    conf,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>${files}</dir>
  <cachedir>${path.join(fontDir, 'cache')}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`,
  );
  return { ...process.env, FONTCONFIG_FILE: conf };
}

const suite = useServeAndBrowser({ browserEnv: fixedFonts });
let demo: Demo;

beforeAll(async () => {
  demo = await startDemo({ allowOrigins: [suite.origin] });
}, DEMO_START_TIMEOUT);
afterAll(async () => {
  await demo?.stop();
  if (fontDir) fs.rmSync(fontDir, { recursive: true, force: true });
});

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20_000, interval: 100 });

/** Every device of the demo fleet, each with a card. */
const DEMO_DEVICES = 11;

/**
 * Signs in at the given width and waits for the settled grid: no skeleton, every card shown,
 * fonts loaded. The viewport is then made as tall as the page, so that every card is on screen
 * and painted (the cards skip painting while off screen) without scrolling.
 */
async function settledGrid(width: number): Promise<Page> {
  const context = await suite.newContext({ viewport: { width, height: 900 }, deviceScaleFactor: 1, locale: 'zh-CN' });
  const page = await context.newPage();
  await page.goto(`${suite.origin}/login/`);
  await submitDemoSignIn(page);
  await page.locator('[data-skeleton="card"]').first().waitFor({ state: 'detached' });
  await poll(() => page.locator('[data-device-card]:visible').count()).toBe(DEMO_DEVICES);
  // The pointer rests outside the grid, on the page header.
  await page.mouse.move(1, 1);
  const height = await page.evaluate(async () => {
    await document.fonts.ready;
    return Math.ceil(document.documentElement.scrollHeight);
  });
  await page.setViewportSize({ width, height: Math.max(900, height) });
  // The cards fade up as they arrive: their colours and places are final only once that ends.
  await animationsFinished(page);
  return page;
}

async function shot(page: Page, clip: { x: number; y: number; width: number; height: number }): Promise<Buffer> {
  return page.screenshot({
    clip: { x: Math.floor(clip.x), y: Math.floor(clip.y), width: Math.ceil(clip.width), height: Math.ceil(clip.height) },
    animations: 'disabled',
    caret: 'hide',
    scale: 'css',
  });
}

/** Compares a screenshot with its reference; on a mismatch, writes the actual and diff images. */
function compare(name: string, actualPng: Buffer) {
  const reference = path.join(REFERENCES, `${name}.png`);
  if (UPDATE) {
    fs.mkdirSync(REFERENCES, { recursive: true });
    fs.writeFileSync(reference, actualPng);
    return;
  }
  if (!fs.existsSync(reference)) {
    fs.writeFileSync(artifact(`pixels-${name}-actual.png`), actualPng);
    throw new Error(`no reference image ${reference}: write it with OVRIN_UPDATE_PIXELS=1 and look at it`);
  }
  const expected = PNG.sync.read(fs.readFileSync(reference));
  const actual = PNG.sync.read(actualPng);
  if (expected.width !== actual.width || expected.height !== actual.height) {
    fs.writeFileSync(artifact(`pixels-${name}-actual.png`), actualPng);
    expect(`${actual.width}×${actual.height}`, `size of ${name} (actual image in the test artifacts)`).toBe(
      `${expected.width}×${expected.height}`,
    );
  }
  const diff = new PNG({ width: actual.width, height: actual.height });
  const differing = pixelmatch(expected.data, actual.data, diff.data, actual.width, actual.height, { threshold: THRESHOLD });
  const allowed = Math.floor(actual.width * actual.height * MAX_DIFF_FRACTION);
  if (differing > allowed) {
    fs.writeFileSync(artifact(`pixels-${name}-actual.png`), actualPng);
    fs.writeFileSync(artifact(`pixels-${name}-diff.png`), PNG.sync.write(diff));
  }
  expect(differing, `pixels of ${name} that differ from ${reference} (actual and diff in the test artifacts)`).toBeLessThanOrEqual(allowed);
}

describe('the device grid keeps its look', () => {
  it.each([1280, 500])('draws the demo fleet at %d px as the reference does', async (width) => {
    const page = await settledGrid(width);
    const grid = await page.locator('[data-device-card]').first().evaluate((card) => {
      const r = card.parentElement!.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    compare(`fleet-${width}`, await shot(page, grid));
  });

  it('draws a card under keyboard focus with the pointer on a quick button as the reference does', async () => {
    const page = await settledGrid(1280);
    // Tab through the page to the first card: the focus ring shows for keyboard focus only.
    let focusedCard = false;
    for (let i = 0; i < 80 && !focusedCard; i++) {
      await page.keyboard.press('Tab');
      focusedCard = await page.evaluate(() => document.activeElement?.hasAttribute('data-device-card') ?? false);
    }
    expect(focusedCard).toBe(true);
    const card = page.locator('[data-device-card]').first();
    // The card at rest and the room its lift and shadow reach into (measured before the lift).
    const box = (await card.boundingBox())!;
    await card.getByRole('button', { name: '终端' }).hover();
    // The lift and shadow are transitions: the picture is of where they end.
    await animationsFinished(page);
    const margin = 24;
    compare('card-focus-hover', await shot(page, { x: box.x - margin, y: box.y - margin, width: box.width + 2 * margin, height: box.height + 2 * margin }));
  });
});

// The fleet grid's cards as the CardSet keeps them: one element per entry in fleet order, the
// element of an entry that stays kept across a new fleet (focus and the panel's way back to the
// card depend on it), only what changed rewritten, and back-end text never read as markup.
import { CardSet } from '@/components/devices/cardElements';
import { buildFleet, type FleetEntry } from '@/lib/fleet';
import type { Device } from '@/lib/api';

function device(uid: string, extra: Record<string, unknown> = {}): Device {
  return { uid, name: `设备 ${uid}`, status: 'online', node: '节点-1', virtual_ip: '10.88.0.2', ...extra } as Device;
}

function setUp() {
  localStorage.clear();
  document.body.innerHTML = '<div id="grid"></div>';
  const grid = document.getElementById('grid')!;
  return { grid, cards: new CardSet(grid) };
}

const names = (grid: HTMLElement) => Array.from(grid.children, (card) => card.querySelector('h3')!.textContent);
const tagsOf = (card: Element) => Array.from(card.querySelectorAll('.flex-wrap > .chip'), (chip) => chip.textContent);

describe('CardSet', () => {
  it('builds one card per entry, in order, with the facts and at most four tags', () => {
    const { grid, cards } = setUp();
    cards.sync(buildFleet([device('a', { tags: ['t1', 't2', 't3', 't4', 't5'] }), device('b', { status: 'offline', virtual_ip: null })]));
    expect(names(grid)).toEqual(['设备 a', '设备 b']);
    const [a, b] = Array.from(grid.children);
    expect(a.getAttribute('aria-label')).toBe('设备 a');
    expect(tagsOf(a)).toEqual(['# t1', '# t2', '# t3', '# t4']);
    expect(tagsOf(b)).toEqual([]);
    expect(Array.from(b.querySelectorAll('dd'), (dd) => dd.textContent)).toEqual(['节点-1', '—', '—']);
    expect(b.querySelector('[role="img"]')!.getAttribute('data-mark')).toBe('dim');
    expect(a.querySelector('[role="img"]')!.getAttribute('data-mark')).toBe('');
    expect(Array.from(a.querySelectorAll('button'), (button) => button.title)).toEqual(['远程桌面', '文件', '终端']);
  });

  // Each row: the fleet before, the fleet after, and which cards of the second fleet must be the
  // very elements of the first. An item is "uid:label" (the label is the card's name), or
  // ":label" for a device without uid.
  const reloads: [string, string[], string[], string[]][] = [
    ['same list', ['a:A', 'b:B', 'c:C'], ['a:A', 'b:B', 'c:C'], ['A', 'B', 'C']],
    ['last one gone', ['a:A', 'b:B', 'c:C'], ['a:A', 'b:B'], ['A', 'B']],
    ['middle one gone', ['a:A', 'b:B', 'c:C'], ['a:A', 'c:C'], ['A', 'C']],
    ['first one gone', ['a:A', 'b:B', 'c:C'], ['b:B', 'c:C'], ['B', 'C']],
    ['one added at the end', ['a:A', 'b:B'], ['a:A', 'b:B', 'c:C'], ['A', 'B']],
    ['one added at the front', ['a:A', 'b:B'], ['z:Z', 'a:A', 'b:B'], ['A', 'B']],
    ['reordered', ['a:A', 'b:B', 'c:C'], ['c:C', 'a:A', 'b:B'], ['C', 'A', 'B']],
    ['a repeated uid, one added before', ['a:A1', 'a:A2', 'b:B'], ['x:X', 'a:A1', 'a:A2', 'b:B'], ['A1', 'A2', 'B']],
    ['no uid, one added after', [':N', 'a:A'], [':N', 'z:Z', 'a:A'], ['N', 'A']],
    ['no uid, one added before', [':N', 'a:A'], ['z:Z', ':N', 'a:A'], ['A']],
    ['all replaced', ['a:A', 'b:B'], ['x:X', 'y:Y'], []],
    ['emptied', ['a:A', 'b:B'], [], []],
  ];
  const listOf = (items: string[]) =>
    items.map((item) => {
      const [uid, label] = item.split(':');
      return uid === '' ? ({ name: label, status: 'online' } as Device) : device(uid, { name: label });
    });
  it.each(reloads)('a new fleet (%s) leaves exactly its cards, in order, keeping those of the same devices', (_, before, after, kept) => {
    const { grid, cards } = setUp();
    cards.sync(buildFleet(listOf(before)));
    const first = new Set(Array.from(grid.children));
    cards.sync(buildFleet(listOf(after)));
    expect(names(grid)).toEqual(after.map((item) => item.split(':')[1]));
    const same = Array.from(grid.children).filter((card) => first.has(card));
    expect(same.map((card) => card.querySelector('h3')!.textContent)).toEqual(kept);
  });

  it.each([
    ['a card moved to the front', ['c', 'a', 'b']],
    ['the cards before it removed', ['c']],
    ['cards added before it', ['x', 'y', 'a', 'b', 'c']],
  ])('keeps focus on a card across %s', (_, after) => {
    const { grid, cards } = setUp();
    cards.sync(buildFleet(['a', 'b', 'c'].map((uid) => device(uid))));
    const c = grid.children[2] as HTMLElement;
    c.focus();
    cards.sync(buildFleet(after.map((uid) => device(uid))));
    expect(c.isConnected).toBe(true);
    expect(document.activeElement).toBe(c);
  });

  it('keeps focus on a kept card and rewrites only what changed, the tag row included', () => {
    const { grid, cards } = setUp();
    cards.sync(buildFleet([device('a'), device('b', { tags: ['t1'] })]));
    const b = grid.children[1] as HTMLElement;
    b.focus();
    const steps: [Record<string, unknown>, string[]][] = [
      [{ tags: ['t1', 't2'] }, ['# t1', '# t2']],
      [{ tags: [] }, []],
      [{ tags: ['t9'] }, ['# t9']],
    ];
    for (const [change, tags] of steps) {
      cards.sync(buildFleet([device('a'), device('b', { name: 'renamed', status: 'offline', ...change })]));
      expect(grid.children[1]).toBe(b);
      expect(document.activeElement).toBe(b);
      expect(tagsOf(b)).toEqual(tags);
      expect(b.querySelector('h3')!.textContent).toBe('renamed');
      expect(b.getAttribute('aria-label')).toBe('renamed');
      expect(b.querySelector('[role="img"]')!.className).toContain('bg-offline');
      // The tag row, when there is one, sits between the facts and the quick buttons.
      expect(Array.from(b.children, (part) => part.tagName)).toEqual(['SPAN', 'H3', 'SPAN', 'DL', ...(tags.length ? ['DIV'] : []), 'DIV']);
    }
  });

  it('gives every card its own status, category and texts, however many kinds of status arrive', () => {
    const { grid, cards } = setUp();
    // Cards are cloned from a template per kind of dot and chip; past a few dozen kinds the
    // plain template is used. Both must give each card exactly its own values.
    const list = Array.from({ length: 80 }, (_, i) => device(`d${i}`, { status: i % 2 ? `状态 ${i}` : 'online', node: `节点-${i}`, category: i % 3 ? 'plc' : 'third' }));
    cards.sync(buildFleet(list));
    Array.from(grid.children).forEach((card, i) => {
      expect(card.querySelector('[role="img"]')!.getAttribute('aria-label')).toBe(i % 2 ? `状态 ${i}` : '在线');
      expect(card.querySelector('h3')!.textContent).toBe(`设备 d${i}`);
      expect(card.querySelector('dd')!.textContent).toBe(`节点-${i}`);
      expect(card.children[2].textContent).toBe(i % 3 ? 'Ovrin PLC' : '第三方');
    });
  });

  it('writes back-end text as text, never as markup', () => {
    const { grid, cards } = setUp();
    const hostile = '<img src=x onerror="window.__pwned=1">';
    cards.sync(buildFleet([device('a', { name: hostile, node: hostile, tags: [hostile] })]));
    const card = grid.children[0];
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector('h3')!.textContent).toBe(hostile);
    expect(card.getAttribute('aria-label')).toBe(hostile);
    expect(tagsOf(card)).toEqual([`# ${hostile}`]);
  });

  it('finds the entry and the quick button under an event target', () => {
    const { grid, cards } = setUp();
    const fleet: FleetEntry[] = buildFleet([device('a'), device('b')]);
    cards.sync(fleet);
    const b = grid.children[1];
    expect(cards.hit(b.querySelector('h3'))).toEqual({ entry: fleet[1], card: b, button: -1 });
    expect(cards.hit(b.querySelectorAll('button')[2])).toEqual({ entry: fleet[1], card: b, button: 2 });
    expect(cards.hit(grid)).toBeNull();
    expect(cards.hit(document.body)).toBeNull();
  });
});

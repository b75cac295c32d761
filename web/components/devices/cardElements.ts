// The fleet grid's cards, built as DOM elements instead of React components. A fleet can hold
// ten thousand devices; mounting that many cards through React (a fibre, a props object and an
// attribute pass for each of their elements, then the garbage of it all) took several times
// what the browser takes to parse the same markup. Here each card is a clone of one parsed
// template with its texts written in, which costs about what parsing does.
//
// The markup is exactly what a card has always been: the same elements, classes, attributes
// and text nodes, so pixels, accessibility and the tests' queries see no difference. Every value
// that comes from the back end goes in as a text node's data or through `setAttribute`, never as markup.
import { deviceCategory, isOnline } from '@/lib/device';
import { cardName, categoryChip, type FleetEntry } from '@/lib/fleet';
import { fieldValue, textOf } from '@/lib/records';
import { statusAppearance } from '@/components/widgets';
import { SESSION_BUTTONS } from './session';

/** Tags beyond these are neither shown on the card nor counted. */
const CARD_TAGS = 4;

// The card is kept flat, because a fleet can hold thousands of them. Its top line is the first
// row of the card's own grid: the dot, the name (as wide as its text, cut at the column's edge)
// and the chip; the blocks below span all three columns. Each fact is a label floated left of
// its value, which takes the rest of the line and is cut there. The quick buttons' icons are
// drawn by the stylesheet (icon-mask), not by svg elements of their own. `content-start` keeps
// the rows at the top when the fleet grid stretches a card to the height of its row.
const CARD_CLASS =
  'card group grid cursor-pointer grid-cols-[auto_minmax(0,1fr)_auto] content-start items-start gap-x-2 p-5 outline-none transition hover:-translate-y-0.5 hover:shadow-lift focus-visible:border-brand focus-visible:ring-2 focus-visible:ring-brand/20 [contain-intrinsic-size:auto_220px] [content-visibility:auto]';
const DOT_CLASS = 'h-2.5 w-2.5 self-center rounded-full';
const DOT_ONLINE = `${DOT_CLASS} bg-online`;
const DOT_OFFLINE = `${DOT_CLASS} bg-offline`;
const NAME_CLASS = 'max-w-full justify-self-start truncate font-bold text-ink';
const FACTS_CLASS =
  'col-span-3 mt-3 text-xs text-slate-500 [&>:nth-child(n+3)]:pt-1 [&>dd]:truncate [&>dd]:text-right [&>dt]:clear-left [&>dt]:float-left [&>dt]:mr-3 [&>dt]:text-slate-400';
const TAGS_CLASS = 'col-span-3 mt-2.5 flex flex-wrap gap-1';
// A tag with no break opportunity of its own (a pasted fingerprint) breaks anywhere rather than
// run past the card's edge.
const TAG_CLASS = 'chip max-w-full bg-slate-100 text-[11px] text-slate-500 [overflow-wrap:anywhere]';
const ACTIONS_CLASS = 'col-span-3 mt-4 flex items-center gap-2 border-t border-slate-50 pt-3';
const BUTTON_CLASS =
  'flex h-8 w-8 items-center justify-center rounded-lg border border-slate-200 text-slate-500 transition hover:border-brand hover:bg-brand-soft hover:text-brand';
const MORE_CLASS = 'ml-auto text-xs font-medium text-brand opacity-0 transition group-hover:opacity-100';

type Part = [tag: string, attributes: Record<string, string>, ...children: (Part | string)[]];

// The card's fixed part, as one element tree built once and cloned for every card. It is built
// with DOM calls rather than parsed from markup, so no text of it is ever read as markup. Each
// element that shows a value holds one text node (empty here) whose data the card writes: the
// same single text node React would have made, without making one per write.
const TEMPLATE: Part = ['article', { 'data-device-card': '', tabindex: '0', class: CARD_CLASS },
  ['span', { role: 'img' }],
  ['h3', { class: NAME_CLASS }, ''],
  ['span', {}, ''],
  ['dl', { class: FACTS_CLASS },
    ['dt', {}, '连接节点'], ['dd', { class: 'text-ink-soft' }, ''],
    ['dt', {}, '虚拟 IP'], ['dd', { class: 'font-mono' }, ''],
    ['dt', {}, '最后在线'], ['dd', {}, '']],
  ['div', { class: ACTIONS_CLASS },
    ...SESSION_BUTTONS.map(({ label, iconMask }): Part => ['button', { type: 'button', title: label, 'aria-label': label, class: `${BUTTON_CLASS} ${iconMask}` }]),
    ['span', { class: MORE_CLASS }, '详情 →']],
];

function build([tag, attributes, ...children]: Part): HTMLElement {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  for (const child of children) element.append(typeof child === 'string' ? child : build(child));
  return element;
}

// Positions in the template.
const DOT = 0;
const NAME = 1;
const CHIP = 2;
const FACTS = 3;
const NODE = 1;
const VIRTUAL_IP = 3;
const LAST_ONLINE = 5;

const TAG_ROW: Part = ['div', { class: TAGS_CLASS }];
const TAG_CHIP: Part = ['span', { class: TAG_CLASS }, ''];

interface Templates {
  document: Document;
  card: HTMLElement;
  tagRow: HTMLElement;
  tagChip: HTMLElement;
  /** The card per kind of dot and chip, with what it shows (freshCard below). */
  variants: Map<string, { card: HTMLElement; shows: CardView }>;
}

let templates: Templates | null = null;

function cardTemplates() {
  // Made again for another document (each test renders into a fresh one).
  if (templates === null || templates.document !== document) {
    templates = { document, card: build(TEMPLATE), tagRow: build(TAG_ROW), tagChip: build(TAG_CHIP), variants: new Map() };
  }
  return templates;
}

function clone<T extends Node>(node: T): T {
  return node.cloneNode(true) as T;
}

function setText(element: Element, text: string): void {
  (element.firstChild as Text).data = text;
}

/** What a card shows of its entry, each part as the text or class written into the card. */
interface CardView {
  name: string;
  online: boolean;
  status: string;
  chipLabel: string;
  chipClass: string;
  node: string;
  virtualIp: string;
  lastOnline: string;
  tags: readonly string[];
}

function viewOf({ device, tags }: FleetEntry): CardView {
  const chip = categoryChip(deviceCategory(device));
  return {
    name: cardName(device),
    online: isOnline(device),
    status: statusAppearance(device.status).label,
    chipLabel: chip.label,
    chipClass: `chip shrink-0 ${chip.className}`,
    node: textOf(device.node) ?? textOf(device.zone) ?? '—',
    virtualIp: fieldValue(device.virtual_ip),
    lastOnline: fieldValue(device.last_online_at),
    tags: tags.length > CARD_TAGS ? tags.slice(0, CARD_TAGS) : tags,
  };
}

function sameTags(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((tag, i) => tag === b[i]);
}

function tagRow(tags: readonly string[]): HTMLElement {
  const { tagRow: rowTemplate, tagChip } = cardTemplates();
  const row = clone(rowTemplate);
  for (const tag of tags) {
    const chip = clone(tagChip);
    setText(chip, `# ${tag}`);
    row.appendChild(chip);
  }
  return row;
}

interface Card {
  element: HTMLElement;
  entry: FleetEntry;
  view: CardView;
}

/** Writes `next` into a card that shows `prev` (null: a fresh clone that shows nothing yet). */
function write(element: HTMLElement, prev: CardView | null, next: CardView): void {
  const parts = element.children;
  if (prev === null || prev.name !== next.name) {
    element.setAttribute('aria-label', next.name);
    setText(parts[NAME], next.name);
  }
  const dot = parts[DOT];
  if (prev === null || prev.online !== next.online) {
    dot.className = next.online ? DOT_ONLINE : DOT_OFFLINE;
  }
  if (prev === null || prev.status !== next.status) dot.setAttribute('aria-label', next.status);
  if (prev === null || prev.online !== next.online) dot.setAttribute('data-mark', next.online ? '' : 'dim');
  const chip = parts[CHIP];
  if (prev === null || prev.chipClass !== next.chipClass) chip.className = next.chipClass;
  if (prev === null || prev.chipLabel !== next.chipLabel) setText(chip, next.chipLabel);
  const facts = parts[FACTS].children;
  if (prev === null || prev.node !== next.node) setText(facts[NODE], next.node);
  if (prev === null || prev.virtualIp !== next.virtualIp) setText(facts[VIRTUAL_IP], next.virtualIp);
  if (prev === null || prev.lastOnline !== next.lastOnline) setText(facts[LAST_ONLINE], next.lastOnline);
  const hadTags = prev !== null && prev.tags.length > 0;
  if (hadTags && sameTags(prev.tags, next.tags)) return;
  // The tag row sits between the facts and the quick buttons, and only when there are tags.
  if (hadTags) parts[FACTS + 1].remove();
  if (next.tags.length > 0) element.insertBefore(tagRow(next.tags), parts[FACTS + 1]);
}

// Cards differ in their dot and chip by a handful of combinations (online or not, the status
// label, the category), so each combination gets a template of its own with those parts written,
// and a new card is a clone of it that needs only its texts. Bounded: a back end that sends many
// distinct statuses gets the plain template for the rest.
const MAX_VARIANTS = 32;
function freshCard(view: CardView): { element: HTMLElement; shows: CardView | null } {
  const { card: plain, variants } = cardTemplates();
  const key = `${view.online ? 1 : 0}\u0000${view.status}\u0000${view.chipClass}\u0000${view.chipLabel}`;
  let variant = variants.get(key);
  if (variant === undefined) {
    if (variants.size >= MAX_VARIANTS) return { element: clone(plain), shows: null };
    // The template's texts are empty, and so are these, so writing a card over them writes
    // every text whatever its value.
    const shows: CardView = { ...view, name: '', node: '', virtualIp: '', lastOnline: '', tags: [] };
    const card = clone(plain);
    write(card, null, shows);
    variant = { card, shows };
    variants.set(key, variant);
  }
  return { element: clone(variant.card), shows: variant.shows };
}

/**
 * The cards of one grid element, keyed by their entries' keys (a device's uid, see buildFleet).
 * `sync` makes the grid's children exactly the cards of a fleet, in its order: a card whose key
 * stays keeps its element (so focus, hover and the panel's way back to it survive a reload in
 * which other devices came, went or changed places) and has only its changed parts written.
 */
export class CardSet {
  private cards = new Map<string, Card>();
  private byElement = new WeakMap<Element, Card>();

  constructor(private readonly grid: HTMLElement) {}

  sync(fleet: readonly FleetEntry[]): void {
    const old = this.cards;
    const next = new Map<string, Card>();
    for (const entry of fleet) {
      const view = viewOf(entry);
      let card = old.get(entry.key);
      if (card === undefined) {
        const { element, shows } = freshCard(view);
        write(element, shows, view);
        card = { element, entry, view };
        this.byElement.set(element, card);
      } else {
        write(card.element, card.view, view);
        card.entry = entry;
        card.view = view;
      }
      next.set(entry.key, card);
    }
    // Place the cards in fleet order, moving only those out of place: a moved element loses
    // focus, which is given back below. The cursor skips elements of cards that are gone; they
    // are removed afterwards. Cards that go in at one place go in together, as one fragment
    // (the whole fleet, on the first load).
    const focused = document.activeElement;
    let cursor = this.grid.firstElementChild;
    let batch: DocumentFragment | null = null;
    for (const card of next.values()) {
      while (cursor !== null && cursor !== card.element && !this.isIn(cursor, next)) cursor = cursor.nextElementSibling;
      if (cursor === card.element) {
        if (batch !== null) this.grid.insertBefore(batch, cursor);
        batch = null;
        cursor = cursor.nextElementSibling;
      } else {
        (batch ??= document.createDocumentFragment()).appendChild(card.element);
      }
    }
    if (batch !== null) this.grid.insertBefore(batch, cursor);
    for (const [key, card] of old) if (!next.has(key)) card.element.remove();
    this.cards = next;
    // A card (or one of its buttons) that had focus and was moved to its new place keeps it.
    if (focused instanceof HTMLElement && focused !== document.activeElement && focused.isConnected && this.grid.contains(focused)) {
      focused.focus({ preventScroll: true });
    }
  }

  private isIn(element: Element, cards: Map<string, Card>): boolean {
    const card = this.byElement.get(element);
    return card !== undefined && cards.get(card.entry.key) === card;
  }

  /** The entry of the card `target` lies in, with the quick button it lies in, if any. */
  hit(target: EventTarget | null): { entry: FleetEntry; card: HTMLElement; button: number } | null {
    if (!(target instanceof Element)) return null;
    const element = target.closest('[data-device-card]');
    const card = element === null ? undefined : this.byElement.get(element);
    if (card === undefined) return null;
    const button = target.closest('button');
    const index = button === null || !card.element.contains(button) ? -1 : Array.prototype.indexOf.call(button.parentElement!.children, button);
    return { entry: card.entry, card: card.element, button: index };
  }
}

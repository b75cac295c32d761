// The test runtime's log (shell/tests/win-runtime/stub_log.h), read into entries: one per
// "<ms> <kind> <text>" line, in the order the runtime wrote them. A line that does not start
// that way continues the entry before it (a dialog's text may hold line breaks).
import fs from 'fs';
import path from 'path';

export const KINDS = ['call', 'todo', 'event', 'done', 'note', 'scenario'] as const;
export type Kind = (typeof KINDS)[number];

export interface Entry {
  index: number; // position in the log, from 0
  ms: number; // milliseconds since the runtime loaded
  kind: Kind;
  text: string;
}

// What a check looks for: a regular expression on an entry's text, of one kind or of any.
export type Pattern = RegExp | readonly [Kind, RegExp];

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface Size {
  width: number;
  height: number;
}
export const widthOf = (r: Rect) => r.right - r.left;
export const heightOf = (r: Rect) => r.bottom - r.top;

// An answer the host posted to the page: PostWebMessageAsJson with a bridge call's id.
export interface Answer {
  entry: Entry;
  id: number;
  ok: boolean | undefined;
  to: string; // the address of the document it went to
}

// "note placement WHICH dpi=.. work=.. monitor=.. window=.. client=WxH"
export interface PlacementNote {
  entry: Entry;
  dpi: number;
  work: Rect;
  window: Rect;
  client: Size;
}

// "note dpi-changed WHICH suggested=.. window=.. client=WxH webview=WxH"
export interface DpiChangedNote {
  entry: Entry;
  suggested: Rect;
  window: Rect;
  client: Size;
  webview: Size;
}

const LINE = new RegExp(`^(\\d+) (${KINDS.join('|')}) (.*)$`);

function parseRect(text: string | undefined): Rect | undefined {
  const m = /^(-?\d+),(-?\d+),(-?\d+),(-?\d+)$/.exec(text ?? '');
  return m ? { left: +m[1], top: +m[2], right: +m[3], bottom: +m[4] } : undefined;
}

function parseSize(text: string | undefined): Size | undefined {
  const m = /^(\d+)x(\d+)$/.exec(text ?? '');
  return m ? { width: +m[1], height: +m[2] } : undefined;
}

// The key=value words of a text ("placement start dpi=96 work=0,0,1920,1080" -> dpi, work).
export function fieldsOf(text: string): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const word of text.split(/\s+/)) {
    const eq = word.indexOf('=');
    if (eq > 0) fields[word.slice(0, eq)] = word.slice(eq + 1);
  }
  return fields;
}

export class RuntimeLog {
  constructor(
    readonly name: string,
    readonly entries: readonly Entry[],
  ) {}

  static parse(content: string, name = 'log'): RuntimeLog {
    const entries: Entry[] = [];
    for (const line of content.replace(/\r/g, '').split('\n')) {
      const m = LINE.exec(line);
      if (m) {
        entries.push({ index: entries.length, ms: Number(m[1]), kind: m[2] as Kind, text: m[3] });
      } else if (entries.length > 0) {
        entries[entries.length - 1].text += `\n${line}`;
      }
    }
    while (entries.length > 0 && entries[entries.length - 1].text.endsWith('\n')) {
      entries[entries.length - 1].text = entries[entries.length - 1].text.replace(/\n+$/, '');
    }
    return new RuntimeLog(name, entries);
  }

  static read(file: string): RuntimeLog {
    const content = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    return RuntimeLog.parse(content, path.basename(file));
  }

  // The entries matching pattern, from entry `from` on.
  find(pattern: Pattern, from = 0): Entry[] {
    const [kind, re] = Array.isArray(pattern) ? (pattern as readonly [Kind, RegExp]) : [undefined, pattern as RegExp];
    return this.entries.slice(from).filter((e) => (kind === undefined || e.kind === kind) && re.test(e.text));
  }

  first(pattern: Pattern, from = 0): Entry | undefined {
    return this.find(pattern, from)[0];
  }

  has(pattern: Pattern): boolean {
    return this.first(pattern) !== undefined;
  }

  // How many entries match `what` from the first one matching `mark` on (that one included);
  // null when nothing matches `mark`.
  countAfter(mark: Pattern, what: Pattern): number | null {
    const start = this.first(mark);
    return start ? this.find(what, start.index).length : null;
  }

  // Each pattern matched by an entry after the one the pattern before it matched: the entries
  // found, and the position of the first pattern that was not (-1 when all were).
  inOrder(patterns: readonly Pattern[]): { found: Entry[]; missing: number } {
    const found: Entry[] = [];
    let from = 0;
    for (let i = 0; i < patterns.length; i++) {
      const e = this.first(patterns[i], from);
      if (!e) return { found, missing: i };
      found.push(e);
      from = e.index + 1;
    }
    return { found, missing: -1 };
  }

  // Whether an entry lies inside one of the host's handlers for event: after "event NAME ..."
  // and before the "event handled NAME ..." that follows it.
  insideHandler(entry: Entry, event: string): boolean {
    let inside = false;
    for (const e of this.entries.slice(0, entry.index)) {
      if (e.kind !== 'event') continue;
      if (e.text.startsWith(`${event} `)) inside = true;
      else if (e.text.startsWith(`handled ${event} `) || e.text === `handled ${event}`) inside = false;
    }
    return inside;
  }

  // The answers the host posted to bridge call id (every bridge answer without one).
  answers(id?: number): Answer[] {
    const out: Answer[] = [];
    for (const entry of this.find(['call', /^ICoreWebView2\.PostWebMessageAsJson /])) {
      const body = entry.text.slice('ICoreWebView2.PostWebMessageAsJson '.length);
      const cut = body.lastIndexOf(' to=');
      const json = cut < 0 ? body : body.slice(0, cut);
      const to = cut < 0 ? '' : body.slice(cut + ' to='.length);
      let message: unknown;
      try {
        message = JSON.parse(json);
      } catch {
        throw new Error(`${this.name}: the host posted a message that is no JSON: ${json}`);
      }
      if (typeof message !== 'object' || message === null) continue;
      const { ovrinBridge, ok } = message as { ovrinBridge?: unknown; ok?: unknown };
      if (typeof ovrinBridge !== 'number') continue;
      if (id !== undefined && ovrinBridge !== id) continue;
      out.push({ entry, id: ovrinBridge, ok: typeof ok === 'boolean' ? ok : undefined, to });
    }
    return out;
  }

  // The last placement note of a window ("start", "shrunk", "popup-default", "popup-sized").
  placement(which: string): PlacementNote | undefined {
    const entry = this.find(['note', new RegExp(`^placement ${which} `)]).pop();
    if (!entry) return undefined;
    const f = fieldsOf(entry.text);
    const work = parseRect(f.work), window = parseRect(f.window), client = parseSize(f.client);
    if (!work || !window || !client) throw new Error(`${this.name}: a placement note without its figures: ${entry.text}`);
    return { entry, dpi: Number(f.dpi), work, window, client };
  }

  // The last WM_DPICHANGED result of a window ("main", "popup").
  dpiChanged(which: string): DpiChangedNote | undefined {
    const entry = this.find(['note', new RegExp(`^dpi-changed ${which} `)]).pop();
    if (!entry) return undefined;
    const f = fieldsOf(entry.text);
    const suggested = parseRect(f.suggested), window = parseRect(f.window);
    const client = parseSize(f.client), webview = parseSize(f.webview);
    if (!suggested || !window || !client || !webview) {
      throw new Error(`${this.name}: a dpi-changed note without its figures: ${entry.text}`);
    }
    return { entry, suggested, window, client, webview };
  }

  // The last lines, for a failure's message.
  tail(n = 8): string {
    return this.entries
      .slice(-n)
      .map((e) => `${e.ms} ${e.kind} ${e.text}`)
      .join('\n');
  }
}

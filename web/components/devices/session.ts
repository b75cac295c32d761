// Starting a remote session from a card's quick button or the detail panel: ask the VIP
// management node for a session and open the address it answers in a new window, which holds no
// reference back to the console.
//
// A browser lets a page open a window only shortly after a click (Chromium: about 5 s). A session
// whose answer comes later would open nothing, while the back end has started it; so in the
// browser the window is opened in a way that tells whether it opened, and when it did not, the
// address is handed back for the view to offer as a link, which the engineer's own click opens.
// The desktop windows' web views open popups without a click and keep the plain call.
import { startSession, type SessionKind } from '@/lib/api';
import { sessionUrl } from '@/lib/fleet';
import { isNativeHost } from '@/lib/native-host';
import { IconDesktop, IconFolder, IconTerminal, type Icon } from '@/components/icons';

export interface SessionButton {
  kind: SessionKind;
  label: string;
  /** The icon as an svg element (the panel's buttons). */
  Icon: Icon;
  /** The same icon drawn by the stylesheet, with no element (the cards' buttons). */
  iconMask: string;
}

/** The three session kinds, in the order the card and the panel show them. */
export const SESSION_BUTTONS: readonly SessionButton[] = [
  { kind: 'desktop', label: '远程桌面', Icon: IconDesktop, iconMask: 'icon-mask icon-mask-desktop' },
  { kind: 'files', label: '文件', Icon: IconFolder, iconMask: 'icon-mask icon-mask-folder' },
  { kind: 'terminal', label: '终端', Icon: IconTerminal, iconMask: 'icon-mask icon-mask-terminal' },
];

/** Thrown when the back end answered without an address the console is willing to open. */
export class NoSessionUrl extends Error {
  constructor() {
    super('the session answer holds no http(s) address');
    this.name = 'NoSessionUrl';
  }
}

/** A session the back end started but the browser would not open a window for. */
export interface OfferedSession {
  url: string;
  kind: SessionKind;
}

/** The link text that offers a session of this kind: "打开" + the button's label + "会话". */
export function offerText(kind: SessionKind): string {
  return `打开${SESSION_BUTTONS.find((b) => b.kind === kind)!.label}会话`;
}

/**
 * Opens `url` in a new window with no reference back to the console; false when the browser
 * refused to open one. With "noopener" a browser answers null whether it opened the window or
 * not, so in the browser an empty window is opened without it, cut off from the console, and only
 * then sent to the address. The desktop shell keeps the plain "noopener" call (its popups always
 * open, and its answer says nothing either way).
 */
function openWindow(url: string): boolean {
  if (isNativeHost()) {
    window.open(url, '_blank', 'noopener');
    return true;
  }
  const opened = window.open('', '_blank');
  if (opened === null) return false;
  try {
    opened.opener = null;
    opened.location.replace(url);
    return true;
  } catch {
    opened.close();
    return false;
  }
}

/**
 * Starts a session and opens its window. Resolves to null once the window is open, or to the
 * session to offer when the browser would not open one. Fails with the request's ApiError, or
 * NoSessionUrl when the answer's `url` is missing or is not an absolute http(s) address.
 */
export async function openSession(uid: string, kind: SessionKind): Promise<OfferedSession | null> {
  const url = sessionUrl(await startSession(uid, kind));
  if (url === null) throw new NoSessionUrl();
  return openWindow(url) ? null : { url, kind };
}

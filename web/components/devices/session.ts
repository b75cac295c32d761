// Starting a remote session from a card's quick button or the detail panel: ask the VIP
// management node for a session and open the address it answers in a new window. "noopener"
// keeps the session window from holding a reference back to the console.
import { startSession, type SessionKind } from '@/lib/api';
import { sessionUrl } from '@/lib/fleet';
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

/**
 * Starts a session and opens its window. Fails with the request's ApiError, or NoSessionUrl
 * when the answer's `url` is missing or is not an absolute http(s) address.
 */
export async function openSession(uid: string, kind: SessionKind): Promise<void> {
  const url = sessionUrl(await startSession(uid, kind));
  if (url === null) throw new NoSessionUrl();
  window.open(url, '_blank', 'noopener');
}

// The console's line icons. Every icon comes from one factory: a 24×24 outline drawn with a
// single path in the current text colour, so a caller sizes and colours it with its own
// classes (h-4 w-4 text-slate-400, …). The paths and the stroke (no fill, width 1.8, round caps
// and joins) live in icon-paths.json, which the stylesheet's plugin reads too: it writes the
// `icon` class (the stroke, in the current colour, rather than five attributes on every icon)
// and the `icon-mask-<name>` classes, which draw the same outline as a mask on an element's
// ::before, with no svg element at all (the fleet's cards, three icons on each of thousands).
// Icons are decorative: the control around them carries the accessible name.
import type { ReactElement } from 'react';
import { paths } from './icon-paths.json';

export interface IconProps {
  className?: string;
}

export type Icon = (props: IconProps) => ReactElement;

export function createIcon(name: string, d: string): Icon {
  function IconComponent({ className }: IconProps) {
    return (
      <svg viewBox="0 0 24 24" className={className ? `icon ${className}` : 'icon'} aria-hidden="true">
        <path d={d} />
      </svg>
    );
  }
  IconComponent.displayName = name;
  return IconComponent;
}

export const IconDevices = createIcon('IconDevices', paths.devices);
export const IconSessions = createIcon('IconSessions', paths.sessions);
export const IconSettings = createIcon('IconSettings', paths.settings);
export const IconLogout = createIcon('IconLogout', paths.logout);
export const IconSearch = createIcon('IconSearch', paths.search);
export const IconDesktop = createIcon('IconDesktop', paths.desktop);
export const IconFolder = createIcon('IconFolder', paths.folder);
export const IconTerminal = createIcon('IconTerminal', paths.terminal);
export const IconRefresh = createIcon('IconRefresh', paths.refresh);
export const IconShield = createIcon('IconShield', paths.shield);

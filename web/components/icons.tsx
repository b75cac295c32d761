// The console's line icons. Every icon comes from one factory: a 24×24 outline drawn with a
// single path in the current text colour, so a caller sizes and colours it with its own
// classes (h-4 w-4 text-slate-400, …). The stroke itself (no fill, current colour, width 1.8,
// round caps and joins) is the `icon` class of styles/globals.css rather than five attributes
// on every icon: the fleet draws three icons on each of thousands of cards. Icons are
// decorative: the control around them carries the accessible name.
import type { ReactElement } from 'react';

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

export const IconDevices = createIcon('IconDevices', 'M4 5h16v10H4zM2 19h20M9 19v-2M15 19v-2');
export const IconSessions = createIcon('IconSessions', 'M4 5h16v11H4zM2 20h20M8 9l3 2-3 2M13 13h3');
export const IconSettings = createIcon(
  'IconSettings',
  'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM19.4 13a7.9 7.9 0 0 0 0-2l2-1.5-2-3.5-2.4 1a8 8 0 0 0-1.7-1L14 1h-4l-.3 2.5a8 8 0 0 0-1.7 1l-2.4-1-2 3.5L3.6 11a7.9 7.9 0 0 0 0 2l-2 1.5 2 3.5 2.4-1a8 8 0 0 0 1.7 1L10 23h4l.3-2.5a8 8 0 0 0 1.7-1l2.4 1 2-3.5z',
);
export const IconLogout = createIcon('IconLogout', 'M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4M16 17l5-5-5-5M21 12H9');
export const IconSearch = createIcon('IconSearch', 'M11 19a8 8 0 1 0 0-16 8 8 0 0 0 0 16zM21 21l-4.3-4.3');
export const IconDesktop = createIcon('IconDesktop', 'M3 4h18v12H3zM8 20h8M12 16v4');
export const IconFolder = createIcon(
  'IconFolder',
  'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
);
export const IconTerminal = createIcon('IconTerminal', 'M4 5h16v14H4zM7 9l3 3-3 3M13 15h4');
export const IconRefresh = createIcon('IconRefresh', 'M21 12a9 9 0 1 1-3-6.7M21 4v4h-4');
export const IconShield = createIcon('IconShield', 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z');

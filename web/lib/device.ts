// Device rules: which category a device falls into, what the console may do with each
// category, and whether a device counts as online. Pure functions of the device record.
import type { Device } from '@/lib/api';
import { textOf } from '@/lib/records';

/** The three categories the console knows; a back end may also send a category of its own. */
export type DeviceCategory = 'plc' | 'owned' | 'third';

/** What the console offers for a category. */
export interface DeviceCapabilities {
  /** Desktop, file and terminal sessions may be started. */
  remoteOps: boolean;
  /** The device's data may be changed from the console. */
  editData: boolean;
  /** Remote access may be stopped and re-enabled from the console. */
  remoteDisable: boolean;
  /** The device may be activated remotely. */
  activation: boolean;
}

type CategoryFields = Pick<Device, 'category' | 'is_ovrin_own' | 'product'>;

/**
 * The device's category. A non-empty `category` from the back end wins as it stands, even
 * when it is none of the three known names. Otherwise the maker's own hardware is "plc" when
 * its product name contains "plc" in any letter case, else "owned"; everything else is "third".
 */
export function deviceCategory(device: CategoryFields): DeviceCategory | (string & {}) {
  const { category, is_ovrin_own: own, product } = device;
  const named = textOf(category);
  if (named !== undefined) return named;
  if (own !== true) return 'third';
  return /plc/i.test(textOf(product) ?? '') ? 'plc' : 'owned';
}

/**
 * The capability record of a category (exact match). Sessions are offered for every device;
 * data changes for the maker's own devices; remote stop/re-enable and activation for its PLCs.
 */
export function deviceCapabilities(category: string): DeviceCapabilities {
  const plc = category === 'plc';
  const own = plc || category === 'owned';
  return { remoteOps: true, editData: own, remoteDisable: plc, activation: plc };
}

/** Online exactly when the status is "active" or "online" (case-sensitive). */
export function isOnline(device: Pick<Device, 'status'>): boolean {
  return device.status === 'active' || device.status === 'online';
}

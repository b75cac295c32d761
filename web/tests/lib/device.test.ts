import type { Device } from '@/lib/api';
import { deviceCapabilities, deviceCategory, isOnline } from '@/lib/device';

describe('category and capabilities', () => {
  const flags = (remoteOps: boolean, editData: boolean, remoteDisable: boolean, activation: boolean) => ({
    remoteOps,
    editData,
    remoteDisable,
    activation,
  });
  const PLC = flags(true, true, true, true);
  const OWNED = flags(true, true, false, false);
  const OTHER = flags(true, false, false, false);

  it.each<[string, Device, string, ReturnType<typeof flags>]>([
    ['own device, product CPU-plc-200', { is_ovrin_own: true, product: 'CPU-plc-200' }, 'plc', PLC],
    ['own device, product PLC', { is_ovrin_own: true, product: 'PLC' }, 'plc', PLC],
    ['own device, product Plc-200', { is_ovrin_own: true, product: 'Plc-200' }, 'plc', PLC],
    ['own device, product Gateway-4G', { is_ovrin_own: true, product: 'Gateway-4G' }, 'owned', OWNED],
    ['own device without product', { is_ovrin_own: true }, 'owned', OWNED],
    ['own device, letters split (P-L-C)', { is_ovrin_own: true, product: 'P-L-C' }, 'owned', OWNED],
    ['other maker with a PLC product', { is_ovrin_own: false, product: 'S7 PLC' }, 'third', OTHER],
    ['ownership absent', { product: 'PLC' }, 'third', OTHER],
    ['ownership sent as text "true"', { is_ovrin_own: 'true' as unknown as boolean, product: 'PLC' }, 'third', OTHER],
    ['back-end category wins over own PLC', { category: 'third', is_ovrin_own: true, product: 'PLC' }, 'third', OTHER],
    ['back-end category owned', { category: 'owned' }, 'owned', OWNED],
    ['empty back-end category is derived', { category: '', is_ovrin_own: true, product: 'plc' }, 'plc', PLC],
    ['unknown back-end category is kept', { category: 'gateway', is_ovrin_own: true, product: 'PLC' }, 'gateway', OTHER],
    ['category in capitals is unknown', { category: 'PLC' }, 'PLC', OTHER],
    ['category of the wrong type is derived', { category: 7 as unknown as string, is_ovrin_own: true }, 'owned', OWNED],
    ['product of the wrong type counts as empty', { is_ovrin_own: true, product: ['plc'] as unknown as string }, 'owned', OWNED],
  ])('%s → %s', (_, device, category, capabilities) => {
    expect(deviceCategory(device)).toBe(category);
    expect(deviceCapabilities(deviceCategory(device))).toEqual(capabilities);
  });
});

describe('online test', () => {
  it.each<[Device['status'] | null, boolean]>([
    ['active', true],
    ['online', true],
    ['ONLINE', false],
    ['Active', false],
    [' online', false],
    ['offline', false],
    ['warn', false],
    ['', false],
    [undefined, false],
    [null, false],
  ])('status %j → %s', (status, online) => {
    expect(isOnline({ status: status as string | undefined })).toBe(online);
  });
});

import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MockInstance } from 'vitest';
import { ApiError, type Device } from '@/lib/api';
import { buildFleet } from '@/lib/fleet';
import { readTags, writeTags } from '@/lib/tags';
import { DevicePanel } from '@/components/devices/DevicePanel';
import { deferred, fakeWindows, type FakeWindow } from './devices-helpers';

const api = vi.hoisted(() => ({ startSession: vi.fn(), setRemoteEnabled: vi.fn() }));
vi.mock('@/lib/api', async (importOriginal) => ({ ...(await importOriginal<object>()), ...api }));

const DESKTOP_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const BROWSER_NOTE = '浏览器 / 安卓: 文件支持上传 / 下载 / 浏览; 全程审计。';
const DESKTOP_NOTE = 'Windows 桌面: 文件支持双向同步 + 文件管理 (Pellio 式); 全程审计可录像。';

let open: MockInstance<Window['open']>;
let windows: { blocked: boolean; opened: FakeWindow[] };
const onClose = vi.fn();
const onChanged = vi.fn();

beforeEach(() => {
  localStorage.clear();
  api.startSession.mockReset();
  api.setRemoteEnabled.mockReset();
  onClose.mockReset();
  onChanged.mockReset();
  onOffer.mockReset();
  ({ spy: open, windows } = fakeWindows());
});

afterEach(() => {
  open.mockRestore();
  delete window.__OVRIN_INTERNALS__;
  delete window.__OVRIN__;
  delete (navigator as { userAgent?: string }).userAgent;
});

const onOffer = vi.fn();

function openPanel(device: Device) {
  const [entry] = buildFleet([device]);
  return render(<DevicePanel entry={entry} onClose={onClose} onChanged={onChanged} onOffer={onOffer} />);
}

const sessionButton = (label: string) => screen.getByRole('button', { name: label });
const panelTags = () => screen.queryAllByText(/^# /).map((chip) => chip.firstChild!.textContent!.slice(2));
const tagInput = () => screen.getByPlaceholderText('加标签 (如 注塑车间 / 一号线)') as HTMLInputElement;

describe('header and fields', () => {
  it.each<[string, Device, string, string[], string, string]>([
    ['a full record', { uid: 'u', name: 'Press 3', machine_id: 'M-1', node: 'n-1', zone: 'z', virtual_ip: '10.8.0.3', last_online_at: '2026-12-01 08:00', status: 'warn' }, 'Press 3', ['M-1', 'n-1', '10.8.0.3', '2026-12-01 08:00'], '告警', '第三方'],
    ['empty texts fall back', { uid: 'u-7', name: '', machine_id: '', zone: 'z-2' }, 'u-7', ['—', 'z-2', '—', '—'], '未知', '第三方'],
    ['no uid and no name', { is_ovrin_own: true }, '设备', ['—', '—', '—', '—'], '未知', '自有设备'],
  ])('%s', (_name, device, title, values, badge, chip) => {
    openPanel(device);
    const dialog = screen.getByRole('dialog', { name: title });
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(Array.from(dialog.querySelectorAll('dt')).map((d) => d.textContent)).toEqual(['machine_id', '连接节点', '虚拟 IP', '最后在线']);
    expect(Array.from(dialog.querySelectorAll('dd')).map((d) => d.textContent)).toEqual(values);
    expect(within(dialog).getByText(badge)).toBeInTheDocument();
    expect(within(dialog).getByText(chip, { selector: '.chip' })).toBeInTheDocument();
  });

  it('closes by its close button and by the backdrop', async () => {
    const user = userEvent.setup();
    const { container } = openPanel({ uid: 'u' });
    await user.click(screen.getByRole('button', { name: '关闭' }));
    await user.click(container.querySelector('[data-backdrop]')!);
    expect(onClose).toHaveBeenCalledTimes(2);
    // A click inside the panel does not close it.
    await user.click(screen.getByText('远程接入'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('sessions', () => {
  it('moves the one busy slot between buttons and frees it with the first to finish', async () => {
    const user = userEvent.setup();
    const desktop = deferred<unknown>();
    const files = deferred<unknown>();
    api.startSession.mockReturnValueOnce(desktop.promise).mockReturnValueOnce(files.promise);
    openPanel({ uid: 'u' });

    await user.click(sessionButton('远程桌面'));
    expect(sessionButton('远程桌面')).toBeDisabled();
    expect(sessionButton('远程桌面')).toHaveTextContent('…');
    expect(sessionButton('文件')).toBeEnabled();
    expect(sessionButton('终端')).toBeEnabled();

    await user.click(sessionButton('文件'));
    expect(sessionButton('远程桌面')).toBeEnabled();
    expect(sessionButton('远程桌面')).toHaveTextContent('远程桌面');
    expect(sessionButton('文件')).toHaveTextContent('…');

    await act(async () => desktop.resolve({ url: 'https://engine.example/d' }));
    expect(sessionButton('文件')).toBeEnabled();
    expect(sessionButton('文件')).toHaveTextContent('文件');
    expect(windows.opened.map((w) => w.sent)).toEqual([{ url: 'https://engine.example/d', opener: null }]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each<[string, () => void, string | null]>([
    ['a request error shows its message', () => api.startSession.mockRejectedValue(new ApiError('远程引擎离线', 503)), '远程引擎离线'],
    ['another failure shows the panel’s text', () => api.startSession.mockRejectedValue(new TypeError('bad uid')), '发起会话失败 (远程引擎未就绪?)'],
    ['a javascript: address counts as a failure', () => api.startSession.mockResolvedValue({ url: 'javascript:alert(1)' }), '发起会话失败 (远程引擎未就绪?)'],
    ['a data: address counts as a failure', () => api.startSession.mockResolvedValue({ url: 'data:text/html,x' }), '发起会话失败 (远程引擎未就绪?)'],
    ['a relative address counts as a failure', () => api.startSession.mockResolvedValue({ url: 'session/1' }), '发起会话失败 (远程引擎未就绪?)'],
    ['an answer without url counts as a failure', () => api.startSession.mockResolvedValue({}), '发起会话失败 (远程引擎未就绪?)'],
    ['an https address opens', () => api.startSession.mockResolvedValue({ url: 'https://engine.example/t' }), null],
  ])('%s', async (_name, arrange, message) => {
    const user = userEvent.setup();
    arrange();
    openPanel({ uid: 'dev 1' });
    await user.click(sessionButton('终端'));
    await act(async () => {});
    expect(api.startSession).toHaveBeenCalledWith('dev 1', 'terminal');
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(message);
    expect(open).toHaveBeenCalledTimes(message === null ? 1 : 0);
    expect(sessionButton('终端')).toHaveTextContent('终端');
  });

  // A browser gives a page a few seconds after a click to open a window in; a later answer
  // finds the window refused, and the session is offered as a link instead. The desktop shell's
  // popups always open: it keeps the plain call, whose null answer means nothing.
  it.each<{ where: string; native: boolean; blocked: boolean; link: boolean }>([
    { where: 'a browser that opens the window', native: false, blocked: false, link: false },
    { where: 'a browser that refuses the window', native: false, blocked: true, link: true },
    { where: 'the desktop shell', native: true, blocked: true, link: false },
  ])('in $where a started session opens, or is offered as a link', async ({ native, blocked, link }) => {
    if (native) window.__OVRIN_INTERNALS__ = {};
    windows.blocked = blocked;
    const user = userEvent.setup();
    api.startSession.mockResolvedValue({ url: 'https://engine.example/t?id=7' });
    openPanel({ uid: 'u' });
    await user.click(sessionButton('终端'));
    await act(async () => {});
    if (native) expect(open.mock.calls).toEqual([['https://engine.example/t?id=7', '_blank', 'noopener']]);
    else if (!blocked) expect(windows.opened.map((w) => w.sent)).toEqual([{ url: 'https://engine.example/t?id=7', opener: null }]);
    const offer = screen.queryByRole('link', { name: '打开终端会话' });
    expect(offer !== null).toBe(link);
    if (offer) {
      expect(offer.getAttribute('href')).toBe('https://engine.example/t?id=7');
      expect(offer.getAttribute('target')).toBe('_blank');
      expect(offer.getAttribute('rel')).toBe('noopener');
    }
    expect(screen.queryByRole('alert')).toBeNull();
    expect(sessionButton('终端')).toHaveTextContent('终端');
  });

  it('takes the offered link away once used, and when the next session starts', async () => {
    windows.blocked = true;
    const user = userEvent.setup();
    api.startSession.mockResolvedValue({ url: 'https://engine.example/d' });
    openPanel({ uid: 'u' });
    await user.click(sessionButton('远程桌面'));
    const offer = await screen.findByRole('link', { name: '打开远程桌面会话' });
    // jsdom follows no link to another window; the click is what counts here.
    offer.addEventListener('click', (e) => e.preventDefault());
    await user.click(offer);
    await waitFor(() => expect(screen.queryByRole('link')).toBeNull());

    await user.click(sessionButton('文件'));
    await screen.findByRole('link', { name: '打开文件会话' });
    api.startSession.mockReturnValue(new Promise(() => {}));
    await user.click(sessionButton('终端'));
    expect(screen.queryByRole('link')).toBeNull();
  });

  it('hands a refused session to the fleet when the panel closed before the answer', async () => {
    windows.blocked = true;
    const user = userEvent.setup();
    const answer = deferred<unknown>();
    api.startSession.mockReturnValue(answer.promise);
    const { unmount } = openPanel({ uid: 'u' });
    await user.click(sessionButton('终端'));
    unmount();
    await act(async () => answer.resolve({ url: 'https://engine.example/late' }));
    expect(onOffer).toHaveBeenCalledWith({ url: 'https://engine.example/late', kind: 'terminal' });
  });

  it('clears the error line when the next request starts, not on a tag edit', async () => {
    const user = userEvent.setup();
    api.startSession.mockRejectedValueOnce(new ApiError('第一次失败', 500)).mockReturnValueOnce(new Promise(() => {}));
    openPanel({ uid: 'u' });
    await user.click(sessionButton('文件'));
    await user.type(tagInput(), 'x{Enter}');
    expect(screen.getByRole('alert')).toHaveTextContent('第一次失败');
    await user.click(sessionButton('文件'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('tag editor', () => {
  it.each<[string, Device, string[] | null, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string[], string[] | undefined, number]>([
    // name, device, stored before, action, shown after, stored after, changed calls
    ['adds by Enter', { uid: 'u', tags: ['A'] }, null, (u) => u.type(tagInput(), '注塑车间{Enter}'), ['A', '注塑车间'], ['A', '注塑车间'], 1],
    ['adds by the button, trimmed, inner spaces kept', { uid: 'u' }, null, async (u) => {
      await u.type(tagInput(), '  注塑车间 一号线 ');
      await u.click(screen.getByRole('button', { name: '添加' }));
    }, ['注塑车间 一号线'], ['注塑车间 一号线'], 1],
    ['a duplicate leaves the list yet still writes and reloads', { uid: 'u', tags: ['A'] }, ['B'], (u) => u.type(tagInput(), 'B{Enter}'), ['A', 'B'], ['A', 'B'], 1],
    ['a case variant is another tag', { uid: 'u', tags: ['A'] }, null, (u) => u.type(tagInput(), 'a{Enter}'), ['A', 'a'], ['A', 'a'], 1],
    ['blanks add nothing', { uid: 'u', tags: ['A'] }, null, (u) => u.type(tagInput(), '   {Enter}'), ['A'], undefined, 0],
    ['removes a local tag', { uid: 'u' }, ['B', 'C'], (u) => u.click(screen.getByRole('button', { name: '移除标签 B' })), ['C'], ['C'], 1],
    ['removing the last tag clears the entry', { uid: 'u' }, ['B'], (u) => u.click(screen.getByRole('button', { name: '移除标签 B' })), [], undefined, 1],
    ['removes a back-end tag from the panel’s list', { uid: 'u', tags: ['A'] }, ['B'], (u) => u.click(screen.getByRole('button', { name: '移除标签 A' })), ['B'], ['B'], 1],
    ['a uid named like an object member is stored like any other', { uid: '__proto__' }, null, (u) => u.type(tagInput(), 'p{Enter}'), ['p'], ['p'], 1],
  ])('%s', async (_name, device, before, act_, shown, stored, changed) => {
    const user = userEvent.setup();
    if (before) writeTags(device.uid!, before);
    openPanel(device);
    await act_(user);
    expect(panelTags()).toEqual(shown);
    const map = readTags();
    expect(Object.prototype.hasOwnProperty.call(map, device.uid!) ? map[device.uid!] : undefined).toEqual(stored);
    expect(onChanged).toHaveBeenCalledTimes(changed);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('empties the input after an add but keeps it when nothing was added', async () => {
    const user = userEvent.setup();
    openPanel({ uid: 'u' });
    await user.type(tagInput(), 'x{Enter}');
    expect(tagInput().value).toBe('');
    await user.type(tagInput(), '  ');
    await user.click(screen.getByRole('button', { name: '添加' }));
    expect(tagInput().value).toBe('  ');
  });

  it('shows 无标签 for a device without tags', () => {
    openPanel({ uid: 'u' });
    expect(screen.getByText('无标签')).toBeInTheDocument();
  });

  it('does not take the Enter that confirms an input-method candidate', () => {
    openPanel({ uid: 'u' });
    fireEvent.change(tagInput(), { target: { value: 'zhusu' } });
    fireEvent.keyDown(tagInput(), { key: 'Enter', isComposing: true });
    expect(panelTags()).toEqual([]);
    expect(onChanged).not.toHaveBeenCalled();
  });

  it('reads the store when it opens, not the snapshot’s tags', () => {
    const [entry] = buildFleet([{ uid: 'u', tags: ['A'] }]);
    writeTags('u', ['later']);
    render(<DevicePanel entry={entry} onClose={onClose} onChanged={onChanged} />);
    expect(panelTags()).toEqual(['A', 'later']);
  });
});

describe('device management', () => {
  it.each<[string, Device, string[], string | null]>([
    ['plc', { uid: 'u', is_ovrin_own: true, product: 'CPU-plc-200', remote_enabled: true }, ['数据更改 off', '远程停用 on', '采集日志 off'], '自有 PLC: 可远程停用 / 激活 / 数据更改 (破坏性操作二次确认 + 审计)。'],
    ['plc with remote access stopped', { uid: 'u', is_ovrin_own: true, product: 'PLC' }, ['数据更改 off', '解除停用 on', '采集日志 off'], '自有 PLC: 可远程停用 / 激活 / 数据更改 (破坏性操作二次确认 + 审计)。'],
    ['owned', { uid: 'u', is_ovrin_own: true, product: 'Gateway-4G' }, ['数据更改 off', '采集日志 off'], '自有设备: 可数据更改; 不提供远程停用。'],
    ['third, even with a PLC product', { uid: 'u', category: 'third', is_ovrin_own: true, product: 'PLC' }, ['采集日志 off'], '第三方设备: 用户侧绑定码接入, 仅远程运维, 无远程激活 / 停用。'],
    ['a category of its own', { uid: 'u', category: 'gateway' }, ['采集日志 off'], null],
  ])('%s', (_name, device, buttons, note) => {
    openPanel(device);
    const section = screen.getByText('设备管理').closest('section')!;
    expect(within(section).getAllByRole('button').map((b) => `${b.textContent} ${(b as HTMLButtonElement).disabled ? 'off' : 'on'}`)).toEqual(buttons);
    const paragraphs = Array.from(section.querySelectorAll('p')).map((p) => p.textContent);
    expect(paragraphs).toEqual(note === null ? [] : [note]);
  });

  it.each<[string, boolean | undefined, boolean]>([
    ['stops an enabled device', true, false],
    ['re-enables a stopped device', false, true],
    ['re-enables when the flag is missing', undefined, true],
  ])('%s', async (_name, enabled, sent) => {
    const user = userEvent.setup();
    const answer = deferred<void>();
    api.setRemoteEnabled.mockReturnValue(answer.promise);
    openPanel({ uid: 'p/1', is_ovrin_own: true, product: 'PLC', remote_enabled: enabled });
    const toggle = screen.getByRole('button', { name: enabled ? '远程停用' : '解除停用' });
    await user.click(toggle);
    expect(toggle).toBeDisabled();
    expect(api.setRemoteEnabled).toHaveBeenCalledWith('p/1', sent);
    const order: string[] = [];
    onChanged.mockImplementation(() => order.push('changed'));
    onClose.mockImplementation(() => order.push('close'));
    await act(async () => answer.resolve());
    expect(order).toEqual(['changed', 'close']);
  });

  it.each<[string, unknown, string]>([
    ['a request error shows its message', new ApiError('设备离线, 无法停用', 409), '设备离线, 无法停用'],
    ['another failure shows 操作失败', new TypeError('x'), '操作失败'],
  ])('%s and keeps the panel open', async (_name, failure, message) => {
    const user = userEvent.setup();
    api.setRemoteEnabled.mockRejectedValue(failure);
    openPanel({ uid: 'p', is_ovrin_own: true, product: 'PLC', remote_enabled: true });
    await user.click(screen.getByRole('button', { name: '远程停用' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(screen.getByRole('button', { name: '远程停用' })).toBeEnabled();
    expect(onChanged).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('a device without uid', () => {
  it('lets the tag input, session buttons and toggle do nothing', async () => {
    const user = userEvent.setup();
    openPanel({ name: 'ghost', category: 'plc', remote_enabled: true });
    await user.type(tagInput(), 'x{Enter}');
    await user.click(screen.getByRole('button', { name: '添加' }));
    for (const label of ['远程桌面', '文件', '终端']) await user.click(sessionButton(label));
    await user.click(screen.getByRole('button', { name: '远程停用' }));
    expect(api.startSession).not.toHaveBeenCalled();
    expect(api.setRemoteEnabled).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();
    expect(tagInput().value).toBe('x');
    expect(localStorage.getItem('ovrin.om.tags')).toBeNull();
    expect(screen.queryByText('…')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('host notes', () => {
  it.each<[string, 'internals' | 'public' | null, string, string, boolean]>([
    ['an ordinary browser', null, DESKTOP_UA, BROWSER_NOTE, false],
    ['the shell on a desktop', 'internals', DESKTOP_UA, DESKTOP_NOTE, true],
    ['the shell with only the public object', 'public', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', DESKTOP_NOTE, true],
    ['the shell on an iPad, any letter case', 'internals', 'Mozilla/5.0 (ipad; CPU OS 17_0 like Mac OS X)', BROWSER_NOTE, true],
    ['the shell on Android', 'internals', 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', BROWSER_NOTE, true],
    ['a browser on an iPhone', null, 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', BROWSER_NOTE, false],
  ])('%s', (_name, bridge, userAgent, note, passthrough) => {
    if (bridge === 'internals') window.__OVRIN_INTERNALS__ = {};
    if (bridge === 'public') window.__OVRIN__ = {};
    Object.defineProperty(navigator, 'userAgent', { value: userAgent, configurable: true });
    openPanel({ uid: 'u', virtual_ip: '10.8.0.9' });
    expect(screen.getByText(note)).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: '本地透传' }) !== null).toBe(passthrough);
  });

  it.each<[string, string | undefined, string[]]>([
    ['with a virtual IP', '10.8.0.9', ['经隧道直连 10.8.0.9:<端口> (TCP/UDP)', '现场 COM 经隧道映射到本地虚拟 COM (10.8.0.9:<tcp端口>)']],
    ['without a virtual IP', undefined, ['设备置备后可用', '设备置备后可用']],
  ])('passthrough boxes %s', (_name, virtualIp, descriptions) => {
    window.__OVRIN_INTERNALS__ = {};
    openPanel({ uid: 'u', virtual_ip: virtualIp });
    const section = screen.getByRole('region', { name: '本地透传' });
    // The heading's own text keeps its trailing space, then the chip.
    const heading = within(section).getByRole('heading');
    expect(Array.from(heading.childNodes).map((n) => n.textContent)).toEqual(['本地透传 ', 'APP 专属']);
    const titles = Array.from(section.querySelectorAll('.font-mono')).map((d) => d.previousElementSibling!.textContent);
    expect(titles).toEqual(['端口透传', '串口透传']);
    expect(within(section).getByText('端口/串口透传仅在桌面/移动 APP 端开放; 网页端不提供。')).toBeInTheDocument();
    expect(Array.from(section.querySelectorAll('.font-mono')).map((d) => d.textContent)).toEqual(descriptions);
  });
});

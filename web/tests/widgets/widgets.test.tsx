import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import {
  IconDesktop,
  IconDevices,
  IconFolder,
  IconLogout,
  IconRefresh,
  IconSearch,
  IconSessions,
  IconSettings,
  IconShield,
  IconTerminal,
} from '@/components/icons';
import { CardGridSkeleton, EmptyState, ErrorCard, ListSkeleton, PageHeader, StatusBadge } from '@/components/widgets';
import { useConsoleStylesheet } from '../stylesheet';

useConsoleStylesheet();

describe('StatusBadge', () => {
  it.each([
    ['active', 'bg-online', '在线'],
    ['online', 'bg-online', '在线'],
    ['offline', 'bg-offline', '离线'],
    ['revoked', 'bg-danger', '已吊销'],
    ['warn', 'bg-warn', '告警'],
    ['ONLINE', 'bg-offline', 'ONLINE'],
    ['maintenance', 'bg-offline', 'maintenance'],
    ['<b>x</b>', 'bg-offline', '<b>x</b>'],
    ['', 'bg-offline', '未知'],
    [undefined, 'bg-offline', '未知'],
    [null, 'bg-offline', '未知'],
  ])('status %j: dot %s, label %j', (status, dot, label) => {
    const { container } = render(<StatusBadge status={status} />);
    expect(container.textContent).toBe(label);
    const dots = container.querySelectorAll('.rounded-full');
    expect(dots).toHaveLength(1);
    expect(dots[0]).toHaveClass(dot);
  });
});

describe('ErrorCard', () => {
  it('without retry and hint shows only the message', () => {
    render(<ErrorCard message="加载设备失败" />);
    const card = screen.getByRole('alert');
    expect(within(card).queryByRole('button')).toBeNull();
    expect(card.querySelectorAll('p')).toHaveLength(1);
    expect(card).toHaveTextContent('加载设备失败');
  });

  it('with retry and hint: the hint is shown and "重试" runs the action', async () => {
    const retry = vi.fn();
    render(<ErrorCard message="无法连接服务，请稍后重试" hint="接口：VIP 管理节点 /om/devices" onRetry={retry} />);
    expect(screen.getByText('接口：VIP 管理节点 /om/devices')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(retry).toHaveBeenCalledTimes(1);
  });
});

describe('skeletons', () => {
  it.each([
    ['card grid, default', <CardGridSkeleton key="a" />, 'card', 4],
    ['card grid, 6', <CardGridSkeleton key="b" count={6} />, 'card', 6],
    ['list, default', <ListSkeleton key="c" />, 'row', 5],
    ['list, 2', <ListSkeleton key="d" rows={2} />, 'row', 2],
  ])('%s', (_, element, kind, count) => {
    const { container } = render(element);
    expect(container.querySelectorAll(`[data-skeleton="${kind}"]`)).toHaveLength(count);
  });
});

describe('PageHeader and EmptyState', () => {
  it('the header title is the top-level heading; description and action are optional', () => {
    const { rerender } = render(<PageHeader title="远程会话" description="说明" action={<button type="button">刷新</button>} />);
    expect(screen.getByRole('heading', { level: 1, name: '远程会话' })).toBeInTheDocument();
    expect(screen.getByText('说明')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '刷新' })).toBeInTheDocument();
    rerender(<PageHeader title="设置" />);
    expect(screen.queryByText('说明')).toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('the empty state shows only what it is given', () => {
    const { container, rerender } = render(<EmptyState title="暂无设备" />);
    expect(container.textContent).toBe('暂无设备');
    rerender(<EmptyState title="暂无设备" description="绑定设备后显示在这里" action={<a href="/x">去绑定</a>} />);
    expect(container).toHaveTextContent('暂无设备绑定设备后显示在这里去绑定');
  });
});

describe('icons', () => {
  it.each([
    ['IconDevices', IconDevices, 'M4 5h16v10H4zM2 19h20M9 19v-2M15 19v-2'],
    ['IconSessions', IconSessions, 'M4 5h16v11H4zM2 20h20M8 9l3 2-3 2M13 13h3'],
    [
      'IconSettings',
      IconSettings,
      'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM19.4 13a7.9 7.9 0 0 0 0-2l2-1.5-2-3.5-2.4 1a8 8 0 0 0-1.7-1L14 1h-4l-.3 2.5a8 8 0 0 0-1.7 1l-2.4-1-2 3.5L3.6 11a7.9 7.9 0 0 0 0 2l-2 1.5 2 3.5 2.4-1a8 8 0 0 0 1.7 1L10 23h4l.3-2.5a8 8 0 0 0 1.7-1l2.4 1 2-3.5z',
    ],
    ['IconLogout', IconLogout, 'M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4M16 17l5-5-5-5M21 12H9'],
    ['IconSearch', IconSearch, 'M11 19a8 8 0 1 0 0-16 8 8 0 0 0 0 16zM21 21l-4.3-4.3'],
    ['IconDesktop', IconDesktop, 'M3 4h18v12H3zM8 20h8M12 16v4'],
    ['IconFolder', IconFolder, 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
    ['IconTerminal', IconTerminal, 'M4 5h16v14H4zM7 9l3 3-3 3M13 15h4'],
    ['IconRefresh', IconRefresh, 'M21 12a9 9 0 1 1-3-6.7M21 4v4h-4'],
    ['IconShield', IconShield, 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z'],
  ])('%s draws one outlined path in the current colour, sized by the caller', (_name, Icon, d) => {
    const { container } = render(
      <span className="text-brand">
        <Icon className="h-5 w-5" />
      </span>,
    );
    const svg = container.querySelector('svg')!;
    expect(svg).toHaveAttribute('viewBox', '0 0 24 24');
    // The stroke comes from the stylesheet's icon class, in the colour of the text around it
    // (jsdom computes `fill: none` as transparent).
    const style = getComputedStyle(svg);
    expect([style.fill, style.stroke, style.strokeWidth, style.strokeLinecap, style.strokeLinejoin]).toEqual([
      'rgba(0, 0, 0, 0)',
      'rgb(0, 135, 255)',
      '1.8',
      'round',
      'round',
    ]);
    expect(svg).toHaveClass('h-5', 'w-5');
    expect(svg.querySelectorAll('path')).toHaveLength(1);
    expect(svg.querySelector('path')).toHaveAttribute('d', d);
    expect(svg.querySelector('title')).toBeNull();
  });

  it('icons have no accessible name of their own', () => {
    render(
      <button type="button">
        <IconSettings className="h-4 w-4" />
        设置
      </button>,
    );
    expect(screen.getByRole('button')).toHaveAccessibleName('设置');
  });
});

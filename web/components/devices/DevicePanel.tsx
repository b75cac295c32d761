// The detail panel: the drawer at the right edge that shows one device, edits its local tags,
// starts sessions with visible progress, describes the shell's passthrough and switches remote
// access on the maker's own PLCs. It works on a snapshot of the device taken at the click;
// later reloads of the fleet do not reach it.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { ApiError, setRemoteEnabled, type SessionKind } from '@/lib/api';
import { deviceCapabilities, deviceCategory } from '@/lib/device';
import { backendTags, uidOf, type FleetEntry } from '@/lib/fleet';
import { isDesktopHost, isNativeHost } from '@/lib/native-host';
import { textOf } from '@/lib/records';
import { mergeTags, writeTags } from '@/lib/tags';
import { StatusBadge } from '@/components/widgets';
import { useModalFocus, type FocusFallback } from '@/components/useModalFocus';
import { CategoryChip } from './CategoryChip';
import { openSession, SESSION_BUTTONS, type OfferedSession } from './session';
import { SessionOfferLink } from './SessionOffer';

type BusyAction = SessionKind | 'remote';

const CATEGORY_NOTES: ReadonlyMap<string, string> = new Map([
  ['plc', '自有 PLC: 可远程停用 / 激活 / 数据更改 (破坏性操作二次确认 + 审计)。'],
  ['owned', '自有设备: 可数据更改; 不提供远程停用。'],
  ['third', '第三方设备: 用户侧绑定码接入, 仅远程运维, 无远程激活 / 停用。'],
]);

const SESSION_FAILED = '发起会话失败 (远程引擎未就绪?)';
const REMOTE_FAILED = '操作失败';

export interface DevicePanelProps {
  entry: FleetEntry;
  onClose: () => void;
  /** Reloads the fleet and re-reads the local tags. */
  onChanged: () => void;
  /** Takes focus on closing when the device's card has left the fleet meanwhile. */
  focusFallback?: FocusFallback;
  /** Offers a session that no window opened for after the panel has closed. */
  onOffer?: (offer: OfferedSession) => void;
}

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="mb-2 flex items-center gap-2 text-[13px] font-bold text-ink">{children}</h3>;
}

function Field({ label, value, mono = false }: { label: string; value: string | undefined; mono?: boolean }) {
  return (
    <div className="flex items-baseline justify-between gap-3">
      <dt className="shrink-0 text-slate-400">{label}</dt>
      <dd className={`min-w-0 truncate text-ink ${mono ? 'font-mono text-xs' : ''}`}>{value ?? '—'}</dd>
    </div>
  );
}

function PassthroughBox({ title, description }: { title: string; description: string }) {
  return (
    <div className="rounded-lg border border-slate-200 px-3 py-2.5">
      <div className="text-[13px] font-semibold text-ink">{title}</div>
      <div className="mt-0.5 font-mono text-[11px] text-slate-500">{description}</div>
    </div>
  );
}

export function DevicePanel({ entry, onClose, onChanged, focusFallback, onOffer }: DevicePanelProps) {
  const { device } = entry;
  const uid = uidOf(device);
  const [category] = useState(() => deviceCategory(device));
  const capabilities = deviceCapabilities(category);
  const remoteEnabled = device.remote_enabled === true;
  const virtualIp = textOf(device.virtual_ip);
  const native = isNativeHost();

  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [newTag, setNewTag] = useState('');
  // Read from the store now, not from the snapshot's tags: the panel shows what is stored at
  // the moment it opens.
  const [tagList, setTagList] = useState<string[]>(() => mergeTags(backendTags(device), uid));
  // A started session the browser would not open a window for, offered under the buttons; once
  // the panel is closed, the fleet offers it instead.
  const [offer, setOffer] = useState<OfferedSession | null>(null);
  const open = useRef(true);
  const offerLater = useRef(onOffer);
  offerLater.current = onOffer;
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  // One busy slot for every request: a new request takes it over, the first to finish frees it.
  const startSession = (kind: SessionKind) => {
    if (uid === undefined) return;
    setBusy(kind);
    setError(null);
    setOffer(null);
    openSession(uid, kind)
      .then((offered) => {
        if (offered === null) return;
        if (open.current) setOffer(offered);
        else offerLater.current?.(offered);
      })
      .catch((e: unknown) => setError(e instanceof ApiError ? e.message : SESSION_FAILED))
      .finally(() => setBusy(null));
  };

  const toggleRemote = () => {
    if (uid === undefined) return;
    setBusy('remote');
    setError(null);
    setRemoteEnabled(uid, !remoteEnabled)
      .then(
        () => {
          onChanged();
          onClose();
        },
        (e: unknown) => setError(e instanceof ApiError ? e.message : REMOTE_FAILED),
      )
      .finally(() => setBusy(null));
  };

  const saveTags = (next: string[]) => {
    if (uid === undefined) return;
    setTagList(next);
    writeTags(uid, next);
    onChanged();
  };

  const addTag = () => {
    const tag = newTag.trim();
    if (tag === '' || uid === undefined) return;
    // A tag already in the list is not added twice, yet the list is still written and the
    // fleet reloaded, so the store always ends up holding what the panel shows.
    saveTags(tagList.includes(tag) ? tagList : [...tagList, tag]);
    setNewTag('');
  };

  const onTagKey = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter that confirms an input-method candidate (Chinese input) is not an "add".
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    addTag();
  };

  // Focus moves to the panel itself on opening (so that no key closes it or starts anything
  // until the engineer moves on with Tab), stays in the panel and goes back to the card on
  // closing (or to the fallback when the card is gone). There is deliberately no key that
  // closes the panel.
  const panel = useRef<HTMLDivElement>(null);
  const trapTab = useModalFocus(panel, focusFallback);

  const name = textOf(device.name) ?? uid ?? '设备';
  const categoryNote = CATEGORY_NOTES.get(category);

  return (
    <div className="fixed inset-0 z-30 flex justify-end">
      <div className="absolute inset-0 bg-slate-900/30 backdrop-blur-sm" onClick={onClose} data-backdrop="" />
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={name}
        tabIndex={-1}
        onKeyDown={trapTab}
        className="relative flex h-full w-full max-w-md animate-fade-up flex-col overflow-y-auto border-l border-slate-200 bg-white p-6 shadow-lift outline-none"
      >
        <header className="flex items-start justify-between gap-3">
          <div className="min-w-0">
            <h2 className="break-words text-lg font-extrabold tracking-tight text-ink">{name}</h2>
            <div className="mt-1 flex items-center gap-2">
              <StatusBadge status={textOf(device.status)} />
              <CategoryChip category={category} />
            </div>
          </div>
          <button
            type="button"
            className="btn-ghost px-2 py-1 text-lg leading-none"
            aria-label="关闭"
            onClick={onClose}
          >
            ×
          </button>
        </header>

        <dl className="mt-5 flex flex-col gap-1.5 text-[13px]">
          <Field label="machine_id" value={textOf(device.machine_id)} mono />
          <Field label="连接节点" value={textOf(device.node) ?? textOf(device.zone)} />
          <Field label="虚拟 IP" value={virtualIp} mono />
          <Field label="最后在线" value={textOf(device.last_online_at)} />
        </dl>

        <section className="mt-6">
          <Heading>标签</Heading>
          <div className="flex flex-wrap gap-1.5">
            {tagList.length === 0 ? (
              <span className="text-xs text-slate-400">无标签</span>
            ) : (
              tagList.map((tag) => (
                // A tag with no break opportunity of its own (a pasted fingerprint) breaks
                // anywhere, so that the chip and its "×" stay inside the panel.
                <span key={tag} className="chip max-w-full bg-slate-100 text-slate-600">
                  <span className="min-w-0 [overflow-wrap:anywhere]">{`# ${tag}`}</span>
                  <button
                    type="button"
                    className="shrink-0 text-slate-400 transition hover:text-danger"
                    aria-label={`移除标签 ${tag}`}
                    onClick={() => saveTags(tagList.filter((t) => t !== tag))}
                  >
                    ×
                  </button>
                </span>
              ))
            )}
          </div>
          <div className="mt-2 flex gap-2">
            <input
              className="input min-w-0 flex-1"
              placeholder="加标签 (如 注塑车间 / 一号线)"
              value={newTag}
              onChange={(e) => setNewTag(e.target.value)}
              onKeyDown={onTagKey}
            />
            <button type="button" className="btn-ghost" onClick={addTag}>
              添加
            </button>
          </div>
        </section>

        <section className="mt-6">
          <Heading>远程接入</Heading>
          <div className="grid grid-cols-3 gap-2">
            {SESSION_BUTTONS.map(({ kind, label, Icon }) => (
              <button
                key={kind}
                type="button"
                aria-label={label}
                disabled={busy === kind}
                className="flex flex-col items-center gap-1.5 rounded-xl2 border border-slate-200 bg-white px-2 py-3 text-xs font-medium text-slate-600 transition hover:border-brand hover:bg-brand-soft hover:text-brand disabled:opacity-50"
                onClick={() => startSession(kind)}
              >
                <Icon className="h-5 w-5" />
                <span>{busy === kind ? '…' : label}</span>
              </button>
            ))}
          </div>
          {offer !== null ? (
            <p className="mt-2 text-[13px]">
              <SessionOfferLink offer={offer} onUsed={() => setOffer(null)} />
            </p>
          ) : null}
          <p className="mt-2 text-[11px] text-slate-400">
            {isDesktopHost()
              ? 'Windows 桌面: 文件支持双向同步 + 文件管理 (Pellio 式); 全程审计可录像。'
              : '浏览器 / 安卓: 文件支持上传 / 下载 / 浏览; 全程审计。'}
          </p>
        </section>

        {native ? (
          <section className="mt-6" aria-label="本地透传">
            <Heading>
              {/* The heading text keeps its trailing space before the chip. */}
              {'本地透传 '}
              <span className="chip bg-brand-soft text-[10px] text-brand">APP 专属</span>
            </Heading>
            <div className="flex flex-col gap-2">
              <PassthroughBox
                title="端口透传"
                description={virtualIp ? `经隧道直连 ${virtualIp}:<端口> (TCP/UDP)` : '设备置备后可用'}
              />
              <PassthroughBox
                title="串口透传"
                description={virtualIp ? `现场 COM 经隧道映射到本地虚拟 COM (${virtualIp}:<tcp端口>)` : '设备置备后可用'}
              />
            </div>
            <p className="mt-2 text-[11px] text-slate-400">端口/串口透传仅在桌面/移动 APP 端开放; 网页端不提供。</p>
          </section>
        ) : null}

        <section className="mt-6">
          <Heading>设备管理</Heading>
          <div className="flex flex-wrap gap-2">
            {capabilities.editData ? (
              <button type="button" className="btn-ghost" disabled>
                数据更改
              </button>
            ) : null}
            {capabilities.remoteDisable ? (
              <button type="button" className="btn-ghost" disabled={busy === 'remote'} onClick={toggleRemote}>
                {remoteEnabled ? '远程停用' : '解除停用'}
              </button>
            ) : null}
            <button type="button" className="btn-ghost" disabled>
              采集日志
            </button>
          </div>
          {categoryNote ? <p className="mt-2 text-[11px] text-slate-400">{categoryNote}</p> : null}
        </section>

        {error !== null ? (
          <p className="mt-4 text-xs leading-relaxed text-danger" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </div>
  );
}

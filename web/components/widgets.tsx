// Shared view widgets: page header, loading skeletons, error card, empty state and status
// badge. Each is a pure function of its props; none holds state or sends requests.
import type { ReactNode } from 'react';
import { textOf } from '@/lib/records';

export interface PageHeaderProps {
  title: string;
  description?: ReactNode;
  action?: ReactNode;
}

/** The page title (the document's top-level heading) with an optional description and action. */
export function PageHeader({ title, description, action }: PageHeaderProps) {
  return (
    <div className="mb-6 flex flex-wrap items-end justify-between gap-3">
      <div>
        <h1 className="text-2xl font-extrabold tracking-tight text-ink">{title}</h1>
        {description ? <p className="mt-1 text-sm text-slate-500">{description}</p> : null}
      </div>
      {action ?? null}
    </div>
  );
}

/** Placeholder cards while a card grid loads: one column, two from 640 px, four from 1024 px. */
export function CardGridSkeleton({ count = 4 }: { count?: number }) {
  return (
    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-4" aria-busy="true">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="card h-28 p-5" data-skeleton="card">
          <div className="skeleton h-3 w-20 rounded" />
          <div className="skeleton mt-4 h-7 w-24 rounded" />
        </div>
      ))}
    </div>
  );
}

/** Placeholder rows while a list loads. */
export function ListSkeleton({ rows = 5 }: { rows?: number }) {
  return (
    <div className="flex flex-col gap-2" aria-busy="true">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="card flex items-center gap-3 p-4" data-skeleton="row">
          <div className="skeleton h-9 w-9 rounded-lg" />
          <div className="min-w-0 flex-1">
            <div className="skeleton h-3.5 w-40 rounded" />
            <div className="skeleton mt-2 h-3 w-24 rounded" />
          </div>
        </div>
      ))}
    </div>
  );
}

export interface ErrorCardProps {
  message: string;
  onRetry?: () => void;
  hint?: ReactNode;
}

/** A failed load: the message, an optional hint and, with a retry action, a "重试" button. */
export function ErrorCard({ message, onRetry, hint }: ErrorCardProps) {
  return (
    <div className="card flex flex-col items-center gap-3 p-10 text-center" role="alert">
      <div className="flex h-12 w-12 items-center justify-center rounded-full bg-danger/10 text-2xl text-danger">
        !
      </div>
      <p className="text-sm font-semibold text-ink">{message}</p>
      {hint ? <p className="text-xs text-slate-400">{hint}</p> : null}
      {onRetry ? (
        <button type="button" className="btn-ghost mt-1" onClick={() => onRetry()}>
          重试
        </button>
      ) : null}
    </div>
  );
}

export interface EmptyStateProps {
  title: string;
  description?: ReactNode;
  action?: ReactNode;
}

/** An empty result: a title, an optional description and an optional action. */
export function EmptyState({ title, description, action }: EmptyStateProps) {
  return (
    <div className="card flex flex-col items-center gap-2 p-10 text-center">
      <p className="text-sm font-semibold text-ink">{title}</p>
      {description ? <p className="max-w-md text-[13px] leading-relaxed text-slate-500">{description}</p> : null}
      {action ? <div className="mt-2">{action}</div> : null}
    </div>
  );
}

export type StatusTone = 'online' | 'offline' | 'danger' | 'warn';

const DOT_CLASS: Record<StatusTone, string> = {
  online: 'bg-online',
  offline: 'bg-offline',
  danger: 'bg-danger',
  warn: 'bg-warn',
};

const KNOWN_STATUSES: ReadonlyMap<string, { tone: StatusTone; label: string }> = new Map([
  ['active', { tone: 'online', label: '在线' }],
  ['online', { tone: 'online', label: '在线' }],
  ['offline', { tone: 'offline', label: '离线' }],
  ['revoked', { tone: 'danger', label: '已吊销' }],
  ['warn', { tone: 'warn', label: '告警' }],
]);

/**
 * Dot colour and label of a status (exact match). An unknown status shows as itself on a grey
 * dot; a missing or empty one as "未知".
 */
export function statusAppearance(status: unknown): { tone: StatusTone; label: string } {
  const label = textOf(status);
  if (label === undefined) return { tone: 'offline', label: '未知' };
  return KNOWN_STATUSES.get(label) ?? { tone: 'offline', label };
}

/** A coloured dot and the status label, always on one line: it never shrinks below its text. */
export function StatusBadge({ status }: { status?: string | null }) {
  const { tone, label } = statusAppearance(status);
  return (
    <span className="inline-flex shrink-0 items-center gap-1.5 whitespace-nowrap text-xs text-slate-500">
      <span className={`h-2 w-2 rounded-full ${DOT_CLASS[tone]}`} data-tone={tone} data-mark={tone === 'online' ? '' : 'dim'} aria-hidden="true" />
      {label}
    </span>
  );
}

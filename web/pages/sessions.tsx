import AppFrame from '@/components/AppFrame';
import { useLoad } from '@/components/useLoad';
import { EmptyState, ErrorCard, ListSkeleton, PageHeader, StatusBadge } from '@/components/widgets';
import { listSessions } from '@/lib/api';
import { sessionRow, type SessionRowView } from '@/lib/sessions';

// A payload that is not a list holds no sessions.
const loadSessions = (): Promise<unknown[]> => listSessions().then((answer: unknown) => (Array.isArray(answer) ? answer : []));

/**
 * One part of a row's second line, with the separator that follows it, held on one line: the
 * line may wrap between parts but never inside one, and a "·" never starts or stands alone on a
 * line. A part wider than the whole line (a long engineer name, an odd time text) ends in an
 * ellipsis where it is cut, keeping room for its separator, and carries its full text as its
 * title so that the end stays reachable. All of it is inline (no flex), so the line still reads
 * and copies as one line of text.
 */
function LinePart({ text, last = false }: { text: string; last?: boolean }) {
  if (last) {
    return (
      <span className="inline-block max-w-full truncate align-top" title={text}>
        {text}
      </span>
    );
  }
  return (
    <>
      <span className="inline-block max-w-full whitespace-nowrap align-top">
        <span className="inline-block max-w-[calc(100%-0.75em)] truncate align-top" title={text}>
          {text}
        </span>
        <span className="inline-block w-[0.75em] whitespace-pre align-top">{' ·'}</span>
      </span>{' '}
    </>
  );
}

function SessionRow({ row }: { row: SessionRowView }) {
  const live = row.endedAt === null;
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 px-5 py-4 transition hover:bg-slate-50/60">
      <div className="min-w-0">
        <div className="flex items-center gap-2">
          <span className="min-w-0 break-words font-semibold text-ink">{row.device}</span>
          {live ? <StatusBadge status="online" /> : <span className="chip shrink-0 whitespace-nowrap bg-slate-100 text-slate-500">已结束</span>}
        </div>
        <div className="mt-0.5 text-xs text-slate-400">
          <LinePart text={`工程师 ${row.engineer}`} />
          <LinePart text={`起 ${row.startedAt}`} last={row.endedAt === null} />
          {row.endedAt !== null ? <LinePart text={`止 ${row.endedAt}`} last /> : null}
        </div>
      </div>
      {/* The console has no recording playback and no audit view: both buttons do nothing. */}
      <div className="flex items-center gap-2">
        {row.hasRecording && (
          <button type="button" className="btn-ghost px-3 py-1.5 text-[13px]">
            查看录像
          </button>
        )}
        <button type="button" className="btn-ghost px-3 py-1.5 text-[13px]">
          审计
        </button>
      </div>
    </div>
  );
}

function SessionSection({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section>
      <h2 className="mb-2 text-sm font-bold text-ink">{title}</h2>
      {children}
    </section>
  );
}

function SessionRows({ rows }: { rows: SessionRowView[] }) {
  return (
    <div className="card overflow-hidden [&>*+*]:border-t [&>*+*]:border-slate-50">
      {rows.map((row, i) => (
        // Rows are never reordered while shown, and `session_uid` may be missing or
        // repeated, so the position is the stable identity here.
        <SessionRow key={i} row={row} />
      ))}
    </div>
  );
}

function SessionList({ sessions }: { sessions: unknown[] }) {
  const rows = sessions.map(sessionRow);
  const live = rows.filter((r) => r.endedAt === null);
  const finished = rows.filter((r) => r.endedAt !== null);
  return (
    <div className="flex flex-col gap-6">
      {live.length > 0 && (
        <SessionSection title={`进行中 (${live.length})`}>
          <SessionRows rows={live} />
        </SessionSection>
      )}
      <SessionSection title={`历史 (${finished.length})`}>
        {finished.length > 0 ? (
          <SessionRows rows={finished} />
        ) : (
          <p className="px-1 py-3 text-[13px] text-slate-400">暂无历史会话。</p>
        )}
      </SessionSection>
    </div>
  );
}

export default function SessionsPage() {
  const { data: sessions, error, loading, reload } = useLoad(loadSessions, '加载会话失败');

  let content: React.ReactNode;
  if (loading) {
    content = <ListSkeleton rows={5} />;
  } else if (error !== null) {
    content = <ErrorCard message={error} onRetry={reload} hint="接口：VIP 管理节点 /om/sessions" />;
  } else if (!sessions || sessions.length === 0) {
    content = (
      <EmptyState
        title="暂无会话记录"
        description="工程师从设备详情发起远程接入后, 会话会记录在此 (含录像与操作审计)。"
      />
    );
  } else {
    content = <SessionList sessions={sessions} />;
  }

  return (
    <AppFrame title="远程会话">
      <PageHeader title="远程会话" description="进行中与历史远程运维会话 · 全程审计 · 可录像回看" />
      {content}
    </AppFrame>
  );
}

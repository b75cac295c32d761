// The summary row of the fleet view: free bindings, paid seats and online devices.
import { seatMeter, type SummaryFigures } from '@/lib/fleet';

type Tone = 'free' | 'paid';

interface SeatCardProps {
  label: string;
  hint: string;
  used: number;
  total: number;
  tone: Tone;
}

/** Used of total seats with a bar; red when over, with a note when over or when nothing is paid for. */
export function SeatCard({ label, hint, used, total, tone }: SeatCardProps) {
  const { percent, over } = seatMeter(used, total);
  const text = over ? 'text-danger' : tone === 'free' ? 'text-online' : 'text-brand';
  const fill = over ? 'bg-danger' : tone === 'free' ? 'bg-online' : 'bg-brand';
  return (
    <section className="card p-4" aria-label={label} data-seat-card={tone} data-over={over ? 'true' : 'false'}>
      <div className="flex items-baseline justify-between gap-2">
        <h2 className="text-[13px] font-semibold text-ink">{label}</h2>
        <span className="chip bg-slate-100 text-[11px] text-slate-500">{hint}</span>
      </div>
      <div className="mt-2 flex items-baseline gap-1">
        <span className={`text-2xl font-extrabold ${text}`} data-figure="used">
          {used}
        </span>
        <span className="text-sm text-slate-400">
          / <span data-figure="total">{total}</span> 台
        </span>
      </div>
      <div className="mt-2 h-1.5 w-full overflow-hidden rounded-full bg-slate-100" data-mark="dim">
        <div className={`h-full rounded-full ${fill}`} style={{ width: `${percent}%` }} data-bar-fill="" data-mark="" />
      </div>
      {over ? (
        <p className="mt-1.5 text-[11px] text-danger">已超出席位, 请加购订阅</p>
      ) : total === 0 && tone === 'paid' ? (
        <p className="mt-1.5 text-[11px] text-slate-400">订阅 VIP 获取付费席位</p>
      ) : null}
    </section>
  );
}

export function OnlineCard({ online, total }: { online: number; total: number }) {
  return (
    <section className="card p-4" aria-label="在线设备">
      <h2 className="text-[13px] font-semibold text-ink">在线设备</h2>
      <div className="mt-2 flex items-baseline gap-1">
        <span className="text-2xl font-extrabold text-online" data-figure="used">
          {online}
        </span>
        <span className="text-sm text-slate-400">
          / <span data-figure="total">{total}</span> 台
        </span>
      </div>
    </section>
  );
}

export function SummaryCards({ figures }: { figures: SummaryFigures }) {
  return (
    <div className="mb-5 grid grid-cols-1 gap-4 sm:grid-cols-3">
      <SeatCard label="免费绑定" hint="随硬件赠送" used={figures.freeUsed} total={figures.freeTotal} tone="free" />
      <SeatCard label="付费席位" hint="订阅 / 加购" used={figures.paidUsed} total={figures.paidTotal} tone="paid" />
      <OnlineCard online={figures.online} total={figures.total} />
    </div>
  );
}

import AppFrame from '@/components/AppFrame';
import { PageHeader } from '@/components/widgets';
import { getAccount, signOut } from '@/lib/auth';
import { fieldValue, recordOrEmpty } from '@/lib/records';
import { settings } from '@/lib/settings';

function FieldRow({ label, value, mono = false }: { label: string; value: unknown; mono?: boolean }) {
  const shown = fieldValue(value);
  return (
    <div className="flex items-center justify-between gap-3">
      <span className="shrink-0 text-slate-400">{label}</span>
      <span className={`min-w-0 truncate text-ink${mono ? ' font-mono text-xs' : ''}`}>
        {shown}
      </span>
    </div>
  );
}

function SettingsCard({ heading, children }: { heading: string; children: React.ReactNode }) {
  return (
    <section className="card p-6">
      <h2 className="text-base font-bold text-ink">{heading}</h2>
      {children}
    </section>
  );
}

// Drawn only once the frame is ready, and it reads the stored account on every draw.
function SettingsContent() {
  const account = recordOrEmpty(getAccount());
  return (
    <>
      <PageHeader title="设置" description="账号信息与后端连接" />
      <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
        <SettingsCard heading="账号">
          <div className="mt-4 flex flex-col gap-2 text-[13px]">
            <FieldRow label="邮箱" value={account.email} />
            <FieldRow label="显示名" value={account.display_name} />
            <FieldRow label="角色" value={account.role} />
          </div>
          <button
            type="button"
            className="btn-ghost mt-5 text-danger hover:bg-danger/5 hover:text-ink"
            onClick={() => signOut()}
          >
            退出登录
          </button>
        </SettingsCard>
        <SettingsCard heading="后端连接">
          <div className="mt-4 flex flex-col gap-2 text-[13px]">
            <FieldRow label="授权管理 (Cloudflare)" value={settings.authBaseUrl} mono />
            <FieldRow label="VIP 管理节点" value={settings.vipBaseUrl} mono />
          </div>
          <p className="mt-4 text-xs leading-relaxed text-slate-400">
            授权/激活/总配额权威在授权管理 (全球边缘); 远程运维会话编排 + MeshCentral + 节点机群在 VIP 管理节点。
          </p>
        </SettingsCard>
      </div>
    </>
  );
}

export default function SettingsPage() {
  return (
    <AppFrame title="设置">
      <SettingsContent />
    </AppFrame>
  );
}

// Decisions of the remote sessions view, as plain functions: what one row shows.
import { fieldValue, recordOrEmpty, textOf } from '@/lib/records';

/** What a session row shows, with every fallback already applied. */
export interface SessionRowView {
  device: string;
  engineer: string;
  startedAt: string;
  endedAt: string | null;
  hasRecording: boolean;
}

/**
 * The row of one session record as received. Records come straight from the back end, so
 * any field may be missing or of the wrong type; only non-empty texts are shown, anything
 * else takes the field's fallback. `ended_at` decides live (absent or empty) vs finished.
 */
export function sessionRow(record: unknown): SessionRowView {
  const r = recordOrEmpty(record);
  return {
    device: textOf(r.device_name) ?? textOf(r.device_uid) ?? '设备',
    engineer: fieldValue(r.engineer),
    startedAt: fieldValue(r.started_at),
    endedAt: textOf(r.ended_at) ?? null,
    hasRecording: r.has_recording === true,
  };
}

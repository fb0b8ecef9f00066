// The phone link receiver: paired staff phones, missed calls, recovery.
import { call } from './bridge';

export interface MissedCall {
  id: number;
  phone: string;
  at: string;
  note: string | null;
  handled_at: string | null;
  contact_name: string | null;
}

export interface PendingRecovery {
  key: string;
  missed_at: number;
  hours: number;
}

export interface PhoneDevice {
  device_id: string;
  label: string;
  app_ver: string;
  paired_at: string;
  last_seen: string;
  events_total: number;
}

export type PhoneEventKind = 'answered' | 'outgoing' | 'blocked' | 'missed' | 'failed' | 'dialed';

export interface PhoneEvent {
  id: number;
  event_id: string;
  device_id: string;
  phone: string;
  at: string;
  dir: 'in' | 'out';
  kind: PhoneEventKind;
  dur_sec: number;
  received_at: string;
}

export interface RecoveryStats {
  days: number;
  missed_people: number;
  recovered_people: number;
  median_minutes: number | null;
  pending: PendingRecovery[];
}

export const clear_pair_code = () => call<null>('clear_pair_code');
export const issue_pair_code = () => call<string>('issue_pair_code');
export const pending_pair_code = () => call<string | null>('pending_pair_code');
export const lan_ip = () => call<string | null>('lan_ip');
export const missed_calls = (onlyOpen: boolean, limit: number) =>
  call<MissedCall[]>('missed_calls', { onlyOpen, limit });
export const delete_missed = (id: number) => call<null>('delete_missed', { id });
export const set_missed_handled = (id: number, done: boolean) => call<null>('set_missed_handled', { id, done });
export const missed_server_port = () => call<number | null>('missed_server_port');
export const start_missed_server = (port: number, token: string) =>
  call<number>('start_missed_server', { port, token });
export const stop_missed_server = () => call<null>('stop_missed_server');
export const phone_devices = () => call<PhoneDevice[]>('phone_devices');
export const phone_events_recent = (limit: number) => call<PhoneEvent[]>('phone_events_recent', { limit });
export const phone_recovery_stats = (days: number) => call<RecoveryStats>('phone_recovery_stats', { days });

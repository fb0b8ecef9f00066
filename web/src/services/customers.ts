// Customers, callbacks, phone book, memos, follow-ups and agents.
import { call } from './bridge';

export interface Agent {
  id: number;
  name: string;
  is_active: boolean;
}

export interface AgentStats {
  total: number;
  done: number;
  error: number;
  pending: number;
}

export interface Callback {
  id: number;
  phone: string | null;
  contact_name: string | null;
  call_id: number | null;
  remind_at: string;
  note: string | null;
  done: boolean;
  created_by_agent_id: number | null;
}

export interface NewCallback {
  phone: string | null;
  contactName: string | null;
  callId: number | null;
  remindAt: string;
  note: string | null;
  createdByAgentId: number | null;
}

export interface Customer {
  id: number | null;
  customer_no: string | null;
  name: string;
  phone: string | null;
  mobile: string | null;
  email: string | null;
  birth_date: string | null;
  gender: string | null;
  type: 'individual' | 'business';
  business_no: string | null;
  postal_code: string | null;
  address1: string | null;
  address2: string | null;
  marketing_consent: boolean;
  sms_consent: boolean;
  email_consent: boolean;
  vip_level: string | null;
  notes: string | null;
  extra_phones: string | null;
}

export interface PendingFollowup {
  id: number;
  called_at: string | null;
  phone: string | null;
  contact_name: string | null;
  promised: string | null;
  todos: string[];
  summary_line: string | null;
}

export interface BackfillResult {
  updated: number;
  ambiguous: number;
  no_match: number;
}

export interface PhonebookStats {
  names: number;
  numbers: number;
}

export const list_agents = () => call<Agent[]>('list_agents');
export const add_agent = (name: string) => call<number>('add_agent', { name });
export const set_agent_active = (id: number, active: boolean) => call<null>('set_agent_active', { id, active });
export const agent_stats = (agentId: number) => call<AgentStats>('agent_stats', { agentId });
export const set_call_agent = (callId: number, agentId: number | null) =>
  call<null>('set_call_agent', { callId, agentId });

export const list_callbacks = (upcomingOnly: boolean) => call<Callback[]>('list_callbacks', { upcomingOnly });
export const create_callback = (c: NewCallback) => call<number>('create_callback', { ...c });
export const complete_callback = (id: number) => call<null>('complete_callback', { id });
export const delete_callback = (id: number) => call<null>('delete_callback', { id });

export const list_customers = (query: string) => call<Customer[]>('list_customers', { query });
export const get_customer_by_phone = (phone: string) => call<Customer | null>('get_customer_by_phone', { phone });
export const save_customer = (data: Customer) => call<number>('save_customer', { data });
export const delete_customer = (id: number) => call<null>('delete_customer', { id });
export const customer_notes = (id: number) => call<string>('customer_notes', { id });
export const save_customer_notes_merged = (id: number, notes: string, base: string | null) =>
  call<string>('save_customer_notes_merged', { id, notes, base });

export const backfill_phonebook = () => call<BackfillResult>('backfill_phonebook');
export const phonebook_stats = () => call<PhonebookStats>('phonebook_stats');

export const pending_followups = (limit: number) => call<PendingFollowup[]>('pending_followups', { limit });
export const set_followed_up = (id: number, done: boolean) => call<null>('set_followed_up', { id, done });
export const call_todos_done = (callId: number) => call<string[]>('call_todos_done', { callId });
export const set_todo_done = (callId: number, todo: string, done: boolean) =>
  call<null>('set_todo_done', { callId, todo, done });

export const update_memo = (id: number, memo: string) => call<null>('update_memo', { id, memo });
export const update_memo_merged = (id: number, memo: string, base: string | null) =>
  call<string>('update_memo_merged', { id, memo, base });

// The frame's tabs in sidebar order, and what the frame hands each screen.
import {
  CalendarClock,
  ClipboardCheck,
  FileAudio,
  FolderInput,
  LayoutDashboard,
  PhoneCall,
  PhoneMissed,
  Settings,
  Smartphone,
  SquareCheckBig,
  Users,
  type LucideIcon,
} from 'lucide-react';
import type { ComponentType } from 'react';

export type TabId =
  | 'dashboard'
  | 'browse'
  | 'work'
  | 'missed'
  | 'phones'
  | 'followup'
  | 'callbacks'
  | 'customers'
  | 'scoring'
  | 'demo'
  | 'settings';

export interface Tab {
  id: TabId;
  label: string;
  icon: LucideIcon;
  group: 1 | 2;
}

export const TABS: readonly Tab[] = [
  { id: 'dashboard', label: '대시보드', icon: LayoutDashboard, group: 1 },
  { id: 'browse', label: '통화 조회', icon: PhoneCall, group: 1 },
  { id: 'work', label: '통화 작업', icon: FolderInput, group: 1 },
  { id: 'missed', label: '놓친 전화', icon: PhoneMissed, group: 1 },
  { id: 'phones', label: '직원 폰', icon: Smartphone, group: 1 },
  { id: 'followup', label: '밀린 약속', icon: SquareCheckBig, group: 1 },
  { id: 'callbacks', label: '콜백 예약', icon: CalendarClock, group: 1 },
  { id: 'customers', label: '고객 관리', icon: Users, group: 1 },
  { id: 'scoring', label: '빠른 채점', icon: ClipboardCheck, group: 2 },
  { id: 'demo', label: '단일 테스트', icon: FileAudio, group: 2 },
  { id: 'settings', label: '설정', icon: Settings, group: 2 },
];

// Every screen gets the same props and uses the ones its tab needs.
export interface ScreenProps {
  tab: TabId;
  // The profile the setup chose ("standard" until it says otherwise).
  profileKey: string;
  freeDiskMb: number;
  // Browse only: what it starts with each time it is recreated.
  initialQuery: string;
  initialSelection: number | null;
  // Shows a tab; with a call id the browse screen is recreated on that call.
  navigate: (tab: TabId, callId?: number) => void;
  // Recreates the browse screen with a number as its query.
  openNumber: (phone: string) => void;
  // Recreates the browse screen with a call selected.
  openCall: (id: number) => void;
  back: () => void;
}

export type ScreenTable = Record<TabId, ComponentType<ScreenProps>>;

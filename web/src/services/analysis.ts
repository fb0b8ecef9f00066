// Records of the call analysis as the page reads them.

export type Verdict = 'Did' | 'DidNot' | 'Unknown';
export type ScoreCode = 'greeting' | 'identify' | 'price_clear' | 'warranty' | 'next_step' | 'closing';

export interface ScoreItem {
  code: string;
  label: string;
  verdict: Verdict;
  quote: string;
}

export interface ScoreCard {
  items: ScoreItem[];
  did: number;
  did_not: number;
  unknown: number;
}

export interface CallTone {
  label: 'Upset' | 'Calm' | 'Unknown';
  quote: string;
}

export interface Amount {
  label: string;
  won: number;
}

export type FactKind = '재고문의' | '견적' | 'AS접수' | '배송' | '불만' | '기타';
export type FactMood = '좋음' | '보통' | '나쁨' | '모름';

export interface CallFacts {
  todos: string[];
  promised: string | null;
  amounts: Amount[];
  products: string[];
  serials: string[];
  kind: FactKind;
  mood: FactMood;
}

export interface SpeakerShare {
  speaker: string;
  sec: number;
  ratio: number;
}

export interface CallMetrics {
  total_sec: number;
  speech_sec: number;
  silence_sec: number;
  silence_ratio: number;
  speakers: SpeakerShare[];
  longest_monologue_sec: number;
  longest_monologue_speaker: string;
  interruptions: number;
  turns: number;
}

export interface AgreementItem {
  code: string;
  label: string;
  counted: number;
  same: number;
  abstained: number;
  conflict: number;
}

export interface AgreementReport {
  calls: number;
  counted: number;
  same: number;
  abstained: number;
  conflict: number;
  items: AgreementItem[];
  conflict_rate: number | null;
  abstain_rate: number | null;
  same_rate: number | null;
}

// The backend's replies and event payloads as the page reads them.

export type SoundId =
  "censor" | "double-beep" | "air-horn" | "bell" | "boing" | "buzzer" | "tick" | "custom";
export type ModelId = "tiny" | "base" | "small";
export type CensorStyle = "initial" | "vowels";
export type Tier = "mild" | "strong" | "blasphemy" | "slur";
export type HistoryRange = "today" | "week" | "month" | "all-time";

export interface Settings {
  inputDevice: string | null;
  inputGain: number;
  sound: SoundId;
  volume: number;
  beepLength: number;
  customSound: string | null;
  model: ModelId;
  censor: CensorStyle;
  beepCooldownMs: number;
  showTranscript: boolean;
  alwaysOnTop: boolean;
}

export interface TopEntry {
  censored: string;
  count: number;
}

export interface SessionSnapshot {
  name: string;
  elapsedSecs: number;
  total: number;
  top: TopEntry[];
  listening: boolean;
  device: string;
  level: number;
  vsYesterday: number;
}

export interface Readiness {
  modelInstalled: boolean;
  model: ModelId;
  hasMicrophone: boolean;
}

export interface Segment {
  text: string;
  tile: boolean;
}

export interface TranscriptPayload {
  interim: Segment[] | null;
  committed: Segment[] | null;
}

export interface SlipPayload {
  censored: string;
  tier: Tier;
  phrase: string;
  total: number;
  top: TopEntry[];
}

export interface InputDevice {
  name: string;
  isDefault: boolean;
}

export interface SoundInfo {
  id: SoundId;
  label: string;
  blurb: string;
}

export interface ModelInfo {
  size: ModelId;
  label: string;
  blurb: string;
  installed: boolean;
  approxBytes: number;
}

export interface DownloadStatus {
  active: boolean;
  fraction: number;
  downloadedBytes: number;
  totalBytes: number;
  error: string | null;
}

export interface WordView {
  phrase: string;
  censored: string;
  enabled: boolean;
  custom: boolean;
}

export interface TierView {
  tier: Tier;
  label: string;
  blurb: string;
  enabled: boolean;
  words: WordView[];
}

export interface WordListView {
  tiers: TierView[];
  allowed: string[];
  userAllowed: string[];
}

export interface HistoryDay {
  date: string;
  initial: string;
  slips: number;
  listenedMins: number;
  isToday: boolean;
}

export interface RecentSession {
  id: string;
  name: string;
  slips: number;
  when: string;
  duration: string;
}

export interface HistoryReport {
  range: HistoryRange;
  totalSlips: number;
  days: HistoryDay[];
  topWords: TopEntry[];
  recent: RecentSession[];
  cleanestHour: string | null;
  bestStreak: string | null;
  listenedMins: number;
  sessionsCount: number;
}

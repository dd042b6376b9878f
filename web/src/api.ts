// One method per backend command. Each resolves with the command's reply and
// rejects with its plain error text.
import { invoke } from "./bridge";
import type {
  DownloadStatus,
  HistoryRange,
  HistoryReport,
  InputDevice,
  ModelId,
  ModelInfo,
  Readiness,
  SessionSnapshot,
  Settings,
  SoundId,
  SoundInfo,
  Tier,
  WordListView,
} from "./types";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke(command, args) as Promise<T>;
}

export const api = {
  inputs: () => call<InputDevice[]>("inputs"),
  micTestStart: () => call<string>("mic_test_start"),
  micTestStop: () => call<null>("mic_test_stop"),
  micLevel: () => call<number>("mic_level"),
  getSettings: () => call<Settings>("get_settings"),
  saveSettings: (settings: Settings) => call<Settings>("save_settings", { incoming: settings }),
  sounds: () => call<SoundInfo[]>("sounds"),
  testSound: (sound: SoundId) => call<null>("test_sound", { sound }),
  setCustomSound: (path: string) => call<string>("set_custom_sound", { path }),
  wordList: () => call<WordListView>("word_list"),
  addWord: (phrase: string, tier: Tier) => call<WordListView>("add_word", { phrase, tier }),
  setWordEnabled: (phrase: string, enabled: boolean) =>
    call<WordListView>("set_word_enabled", { phrase, enabled }),
  setTierEnabled: (tier: Tier, enabled: boolean) =>
    call<WordListView>("set_tier_enabled", { tier, enabled }),
  allowWord: (phrase: string) => call<WordListView>("allow_word", { phrase }),
  unallowWord: (phrase: string) => call<WordListView>("unallow_word", { phrase }),
  dismissSlip: (phrase: string) => call<SessionSnapshot>("dismiss_slip", { phrase }),
  models: () => call<ModelInfo[]>("models"),
  readiness: () => call<Readiness>("readiness"),
  startModelDownload: (size: ModelId) => call<null>("start_model_download", { size }),
  downloadStatus: () => call<DownloadStatus>("download_status"),
  deleteModel: (size: ModelId) => call<ModelInfo[]>("delete_model", { size }),
  startSession: (name: string) => call<SessionSnapshot>("start_session", { name }),
  stopSession: () => call<SessionSnapshot>("stop_session"),
  sessionSnapshot: () => call<SessionSnapshot | null>("session_snapshot"),
  renameSession: (id: string, name: string) => call<null>("rename_session", { id, name }),
  deleteSession: (id: string) => call<null>("delete_session", { id }),
  clearAllStats: () => call<null>("clear_all_stats"),
  history: (range: HistoryRange) => call<HistoryReport>("history", { range }),
  dataFolder: () => call<string>("data_folder"),
};

export type Api = typeof api;

export const events = {
  transcript: "qb://transcript",
  slip: "qb://slip",
  error: "qb://error",
  stopped: "qb://stopped",
} as const;

// The commands and events this page uses, with their argument and result shapes.
//
// The shell's generated typings (src/generated/commands.ts and events.ts) replace
// this list once they exist; until then the page types its calls against it.

export interface FrontendLogSession {
  ts: string;
  userAgent: string;
}

export interface InstrumentListEntry {
  category?: unknown;
  tone?: unknown;
  sidecar?: unknown;
}

export interface CommandCatalogue {
  init_audio: { args: Record<string, never>; result: boolean };
  set_volume: { args: { volumeDb: number }; result: null };
  set_tuning_variation_enabled: { args: { enabled: boolean }; result: null };
  set_accent_enabled: { args: { enabled: boolean }; result: null };
  set_gain_variation_enabled: { args: { enabled: boolean }; result: null };
  list_instruments: { args: Record<string, never>; result: InstrumentListEntry[] };
  frontend_log: { args: { msg: string }; result: null };
  frontend_error_log: { args: { lines: string[]; session: FrontendLogSession | null }; result: null };
  ui_heartbeat: { args: { visible: boolean }; result: null };
  ui_visibility: { args: { visible: boolean }; result: null };
  reveal_in_file_manager: { args: { path: string }; result: null };
}

export type CommandName = keyof CommandCatalogue;
export type CommandArgs<K extends CommandName> = CommandCatalogue[K]['args'];
export type CommandResult<K extends CommandName> = CommandCatalogue[K]['result'];

/** The page's call function: name and argument object in, JSON result or rejection out. */
export type Invoke = <K extends CommandName>(command: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;

export interface EventCatalogue {
  'app-menu': string;
  'audio-engine-restarted': { device: string | null; sampleRate: number };
  'splash-ready': null;
}
export type EventName = keyof EventCatalogue;

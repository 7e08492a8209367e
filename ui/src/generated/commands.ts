// Generated from src/commands/catalogue.txt by src/commands/generate_catalogue.mjs. Do not edit.
// The core's IPC commands: argument and result types by command name.

export type ChordToken = { key: number; chord: number; range: number; form: number } | [number, number, number, number];
export type PressSource = { kind: "chord"; token: ChordToken; high?: boolean | null; pads?: number[] | null; octaveUp?: boolean | null } | { kind: "note"; note: number } | { kind: "silent" };
export type SolfegeAlteration = [number, number];
export type MinHold = [number, number];
export type StemLabels = { main?: string | null; melody?: string | null; bass?: string | null; drums?: string | null } | (string | null)[];
export type FrontendLogSession = { ts: string; userAgent: string } | [string, string];
export type SynthEqBand = { type: string; freq: number; gain: number; q: number; mode: string; channel: string; enabled: boolean; hidden: boolean };
export type SynthParams = Record<string, number | boolean | string | null | SynthEqBand[]>;
export type RamEstimate = { bytesNativeF32: number; bytesAfter: number; fileCount: number; fileRates: { rate: number; bytes: number }[]; downsampleTo: number | null; storeI16: boolean; needsConfirm: boolean; totalRamBytes: number; availableRamBytes: number; deviceRate: number; mode: string };
export type InstrumentListEntry = { category: string; tone?: number; sidecar: Record<string, unknown> };
export type MenuMetadata = { instrumentJsons: Record<string, { id?: string; menuHidden?: boolean; type?: string; spreadDefault?: unknown; [key: string]: unknown }>; orderFiles: Record<string, string> };
export type InstrumentReverb = { wet: number | null; decaySecs: number | null; brightness: number | null; isMelody: boolean };
export type InstrumentGains = { gain: number | null; gain1: number | null; gain3: number | null; gain4: number | null; releaseGain: number | null; muteGain: number | null; brightness: number | null; hasDyn1: boolean; hasDyn3: boolean; hasDyn4: boolean; hasRelease: boolean; hasMute: boolean };
export type ChordView = [string[], string[], string[], string[]] | null;
export type TakeStopResult = boolean | "armed";
export type NamedPreset = { name: string; is_factory: boolean };
export type ReverbIrInfo = [number, number] | null;
export type CommittedTake = { take_id: string; files: string[]; stems: string[]; warnings: string[] };
export type AudioRootStatus = { path: string; fallback: boolean; seenUserLibraryBefore: boolean };
export type PackInstallResult = { id: string; tone: number; category: string; name: string; dest: string; moved: boolean; alreadyInstalled: boolean };
export type RelinkResult = { relinked: number; healedOthers: number; error: string | null; report: SampleReport | null };
export type SampleReport = { name: string; expected: number; resolved: number; external: boolean };
export type CreditEntry = { category: string; name: string; description: string | null; author: string | null; licenceTag: string | null; creditPath: string };
export type InstrumentCredit = { tone: number; description: string | null; author: string | null; licenceTag: string | null; creditPath: string | null };
export type CatalogueCredit = { name: string; description: string | null; author: string; licenceTag: string | null; creditPath: string | null };
export type CreditSection = { title: string; note: string | null; entries: CatalogueCredit[]; footer: string | null };
export type UserPresetEntry = { name: string; folder: string };
export type AppPresetEntry = { rel: string; name: string };
export type MidiPortLists = { inputs: string[]; outputs: string[] };
export type MidiInputEvent = { timestamp: number; status: number; note: number; velocity: number; port: string; channel: number };
export type BlocksCluster = [number | null, number | null];
export type TrackpadNote = { down: boolean; tid: number; button: "S" | "L" | "D" | "R"; octave: boolean; cmd: "none" | "above" | "below"; velocity: number };
export type TrackpadAutospread = { down: boolean; tid: number; zone: number; velocity: number; timestamp: number | null };
export type TrackpadModeName = "piano" | "autospread" | "guitar" | "fingerpick";
export type TrackpadUnavailable = { reason: "no-touchpad" } | { reason: "unreadable"; detail: string };
export type InstrumentRamConfirm = { tone: number } & RamEstimate;
export type InstrumentLoadFailed = { tone: number; found: number };
export type StuckNoteQuery = { queryId: number; voices: { note: number; group: number; ageMs: number }[] };
export type InterruptedTake = { takeId: string | null; files: string[]; error: string | null };
export type EngineRestartInfo = { device: string | null; sampleRate: number };
export type AppMenuItem = "about" | "check_updates" | "bug_report" | "preferences" | "save_preset" | "load_preset" | "io";

export interface CommandArgs {
  set_tone: { tone: number };
  preload_instrument: { tone: number; depth: number };
  cancel_preloads: Record<string, never>;
  warm_fret_layers: { tone: number; slot?: string | null };
  estimate_instrument_ram: { tone: number };
  approve_instrument_ram: { tone: number };
  set_protected_tones: { tones: number[] };
  list_instruments: Record<string, never>;
  get_menu_metadata: Record<string, never>;
  list_looped_tones: Record<string, never>;
  list_multi_dyn_tones: Record<string, never>;
  init_audio: Record<string, never>;
  set_volume: { volumeDb: number };
  set_max_voices: { maxVoices: number };
  get_max_voices: Record<string, never>;
  get_active_voices: Record<string, never>;
  all_notes_off: Record<string, never>;
  set_accent_enabled: { enabled: boolean };
  set_tuning_variation_enabled: { enabled: boolean };
  set_mpe_bend_limit: { semis: number };
  set_solfege_enabled: { on: boolean };
  set_solfege_ah_mode: { enabled: boolean };
  set_tuning: { thresholdCents: number; systemId: number; anchorPc: number };
  set_master_tune_cents: { cents: number };
  set_sustain_mode: { mode: number };
  set_solfege_key: { key: number };
  set_solfege_alterations: { entries: SolfegeAlteration[] };
  set_gain_variation_enabled: { enabled: boolean };
  set_fret_chord_context: { tone: number; bass: number; notes: number[]; capo?: number | null };
  get_muted_string_availability: { tone: number };
  has_palm_mutes: { tone: number };
  play_muted_string: { tone: number; stringNum: number; velocity?: number | null };
  play_slap_mute: { tone: number };
  play_pedal_down: Record<string, never>;
  current_tone_has_pedal_down: Record<string, never>;
  release_note_loops: { notes: number[]; voiceGroup?: number | null };
  stuck_note_vouch: { queryId: number; notes: number[]; groups: number[] };
  set_instrument_gain: { tone: number; slot: string; db: number; persist: boolean };
  set_instrument_reverb: { tone: number; wet: number; decaySecs: number; brightness: number; persist: boolean };
  get_instrument_reverb: { tone: number };
  set_instrument_brightness: { tone: number; db: number; persist: boolean };
  get_instrument_gains: { tone: number };
  free_press: { id: number; group: "chord" | "melody"; source: PressSource; velocities: number[]; chordChange: boolean; mono: boolean; synth: boolean; minHold?: MinHold | null };
  free_press_end: { id: number; finish: boolean; synth: boolean };
  free_press_finish: { ids: number[]; synth: boolean; immediate?: boolean | null };
  free_press_finish_all: { synth: boolean };
  free_kill_all: Record<string, never>;
  free_chord_view: { token: ChordToken; high?: boolean | null };
  free_take_start: Record<string, never>;
  free_take_stop: Record<string, never>;
  free_take_save: { filename: string; key: string; folder?: string | null };
  free_loop_stop: Record<string, never>;
  free_set_midi_out_channel: { channel: number };
  get_synth_params: { role?: number | null };
  set_synth_params: { params: SynthParams; role?: number | null };
  load_synth_preset: { name: string; role?: number | null };
  list_synth_presets: { role?: number | null };
  synth_autotrim_db: { params: SynthParams; role?: number | null };
  synth_chord_change: Record<string, never>;
  set_synth_harmony: { scaleMask: number; chordMask: number };
  synth_get_meters: Record<string, never>;
  fx_set_param: { module: string; param: string; value: number };
  fx_set_bypass: { module: number; bypassed: boolean };
  fx_get_bypass_states: Record<string, never>;
  fx_set_route: { stream: number; route: number };
  fx_get_routes: Record<string, never>;
  fx_set_stream_gain: { stream: number; db: number };
  fx_get_stream_gains: Record<string, never>;
  fx_get_stream_meters: Record<string, never>;
  fx_get_meters: Record<string, never>;
  fx_get_lufs_short: Record<string, never>;
  fx_set_spectrum_enabled: { on: boolean };
  fx_set_spectrum_smoothing: { on: boolean };
  fx_get_spectrum: Record<string, never>;
  fx_get_module_output_gain_db: { module: number };
  fx_start_gain_capture: { module: number };
  fx_stop_gain_capture: { module: number };
  fx_cancel_gain_capture: { module: number };
  fx_clip_compensate: { module: number };
  fx_calibrate_module: { module: number };
  fx_load_nam: { path: string };
  fx_unload_nam: Record<string, never>;
  fx_get_nam_output_gain_db: Record<string, never>;
  fx_load_ir: { path: string };
  fx_unload_ir: Record<string, never>;
  fx_load_reverb_ir: { path: string };
  fx_unload_reverb_ir: Record<string, never>;
  fx_get_reverb_ir_info: Record<string, never>;
  fx_default_nam_path: Record<string, never>;
  fx_default_cab_ir_path: Record<string, never>;
  fx_default_reverb_ir_path: Record<string, never>;
  fx_resolve_asset: { kind: string; name: string };
  fx_adjacent_path: { current: string; extensions: string[]; delta: number };
  get_audio_sample_rate: Record<string, never>;
  list_output_devices: Record<string, never>;
  get_output_device: Record<string, never>;
  set_output_device: { name?: string | null };
  get_buffer_size: Record<string, never>;
  set_buffer_size: { bufferSize: number };
  start_audio_recording: { takeId: string; stems: string[]; armed?: boolean | null };
  stop_audio_recording: { bpm?: number | null; labels?: StemLabels | null; midiBytes?: number[] | null; looping: boolean; chords?: string[] | null; trimToMs?: number | null };
  finalize_audio_take: { name: string; drop?: string[] | null };
  cancel_audio_recording: Record<string, never>;
  get_audio_root_status: Record<string, never>;
  get_default_audio_folder: Record<string, never>;
  pick_audio_folder: Record<string, never>;
  set_audio_second_location: { path: string };
  open_path_in_file_manager: { path: string };
  reveal_in_file_manager: { path: string };
  install_quiravo_pack: { path: string };
  take_pending_open_packs: Record<string, never>;
  relink_external_samples: { tone: number; searchRoot: string; updateOthers: boolean };
  get_sample_report: { tone: number };
  list_credit_sections: Record<string, never>;
  list_instrument_credits: Record<string, never>;
  list_shared_credits: Record<string, never>;
  open_credit_file: { path: string };
  list_user_presets: Record<string, never>;
  save_user_preset: { filename: string; content: string };
  load_user_preset: { filename: string };
  delete_user_preset: { filename: string };
  rename_user_preset: { from: string; to: string; isSong?: boolean | null };
  get_next_preset_filename: Record<string, never>;
  list_app_presets: Record<string, never>;
  load_factory_preset: { rel: string };
  list_fx_presets: Record<string, never>;
  save_fx_preset: { name: string; content: string };
  save_fx_app_preset: { name: string; content: string };
  load_fx_preset: { name: string; isFactory: boolean; checkAppSnapshot: boolean };
  save_midi_map: { filename: string; content: string };
  load_midi_map: { filename: string };
  save_fx_session: { json: string };
  load_fx_session: Record<string, never>;
  save_menu_settings: { json: string };
  load_menu_settings: Record<string, never>;
  save_midi_calibration: { json: string };
  load_midi_calibration: Record<string, never>;
  frontend_log: { msg: string };
  frontend_error_log: { lines: string[]; session?: FrontendLogSession | null };
  bug_report_send: { reference: string; message: string; sendLogs: boolean; replyEmail?: string | null };
  ui_heartbeat: { visible: boolean };
  ui_visibility: { visible: boolean };
  midi_note_on: { channel: number; note: number; velocity: number };
  midi_note_off: { channel: number; note: number };
  midi_all_notes_off: { channel: number };
  midi_send: { port: string; data: number[] };
  launchpad_send_sysex: { data: number[] };
  lumi_send_sysex: { data: number[] };
  lightpad_send_sysex: { data: number[] };
  is_launchpad_connected: Record<string, never>;
  is_lumi_connected: Record<string, never>;
  set_midi_output_port: { port?: string | null };
  set_led_output_port: { port?: string | null };
  get_midi_ports: Record<string, never>;
  get_midi_input_ports: Record<string, never>;
  get_midi_virtual_input_ports: Record<string, never>;
  midi_list_ports: Record<string, never>;
  refresh_midi_ports: Record<string, never>;
  refresh_midi_input: Record<string, never>;
  set_midi_input_port: { port?: string | null };
  start_trackpad_mode: { mode?: string | null };
  stop_trackpad_mode: Record<string, never>;
  set_trackpad_piano_submode: { autospread: boolean };
  keyboard_has_section_key: Record<string, never>;
}

export interface CommandResults {
  set_tone: null;
  preload_instrument: null;
  cancel_preloads: null;
  warm_fret_layers: null;
  estimate_instrument_ram: RamEstimate;
  approve_instrument_ram: null;
  set_protected_tones: null;
  list_instruments: InstrumentListEntry[];
  get_menu_metadata: MenuMetadata;
  list_looped_tones: number[];
  list_multi_dyn_tones: number[];
  init_audio: boolean;
  set_volume: null;
  set_max_voices: null;
  get_max_voices: number;
  get_active_voices: number;
  all_notes_off: null;
  set_accent_enabled: null;
  set_tuning_variation_enabled: null;
  set_mpe_bend_limit: null;
  set_solfege_enabled: null;
  set_solfege_ah_mode: null;
  set_tuning: null;
  set_master_tune_cents: null;
  set_sustain_mode: null;
  set_solfege_key: null;
  set_solfege_alterations: null;
  set_gain_variation_enabled: null;
  set_fret_chord_context: number[];
  get_muted_string_availability: number[];
  has_palm_mutes: boolean;
  play_muted_string: null;
  play_slap_mute: null;
  play_pedal_down: null;
  current_tone_has_pedal_down: boolean;
  release_note_loops: null;
  stuck_note_vouch: null;
  set_instrument_gain: null;
  set_instrument_reverb: null;
  get_instrument_reverb: InstrumentReverb;
  set_instrument_brightness: null;
  get_instrument_gains: InstrumentGains;
  free_press: null;
  free_press_end: null;
  free_press_finish: null;
  free_press_finish_all: null;
  free_kill_all: null;
  free_chord_view: ChordView;
  free_take_start: null;
  free_take_stop: TakeStopResult;
  free_take_save: string | null;
  free_loop_stop: null;
  free_set_midi_out_channel: null;
  get_synth_params: SynthParams;
  set_synth_params: null;
  load_synth_preset: SynthParams;
  list_synth_presets: NamedPreset[];
  synth_autotrim_db: number;
  synth_chord_change: null;
  set_synth_harmony: null;
  synth_get_meters: number[];
  fx_set_param: null;
  fx_set_bypass: null;
  fx_get_bypass_states: boolean[];
  fx_set_route: null;
  fx_get_routes: number[];
  fx_set_stream_gain: null;
  fx_get_stream_gains: number[];
  fx_get_stream_meters: number[];
  fx_get_meters: number[];
  fx_get_lufs_short: number | null;
  fx_set_spectrum_enabled: null;
  fx_set_spectrum_smoothing: null;
  fx_get_spectrum: number[][] | null;
  fx_get_module_output_gain_db: number | null;
  fx_start_gain_capture: null;
  fx_stop_gain_capture: null;
  fx_cancel_gain_capture: null;
  fx_clip_compensate: null;
  fx_calibrate_module: null;
  fx_load_nam: string;
  fx_unload_nam: null;
  fx_get_nam_output_gain_db: number | null;
  fx_load_ir: string;
  fx_unload_ir: null;
  fx_load_reverb_ir: string;
  fx_unload_reverb_ir: null;
  fx_get_reverb_ir_info: ReverbIrInfo;
  fx_default_nam_path: string | null;
  fx_default_cab_ir_path: string | null;
  fx_default_reverb_ir_path: string | null;
  fx_resolve_asset: string | null;
  fx_adjacent_path: string | null;
  get_audio_sample_rate: number;
  list_output_devices: string[];
  get_output_device: string | null;
  set_output_device: null;
  get_buffer_size: number;
  set_buffer_size: number;
  start_audio_recording: null;
  stop_audio_recording: CommittedTake;
  finalize_audio_take: string | null;
  cancel_audio_recording: null;
  get_audio_root_status: AudioRootStatus;
  get_default_audio_folder: string | null;
  pick_audio_folder: string | null;
  set_audio_second_location: boolean;
  open_path_in_file_manager: null;
  reveal_in_file_manager: null;
  install_quiravo_pack: PackInstallResult;
  take_pending_open_packs: string[];
  relink_external_samples: RelinkResult;
  get_sample_report: SampleReport | null;
  list_credit_sections: CreditSection[];
  list_instrument_credits: InstrumentCredit[];
  list_shared_credits: CreditEntry[];
  open_credit_file: null;
  list_user_presets: UserPresetEntry[];
  save_user_preset: string;
  load_user_preset: string;
  delete_user_preset: null;
  rename_user_preset: string;
  get_next_preset_filename: string;
  list_app_presets: AppPresetEntry[];
  load_factory_preset: string;
  list_fx_presets: NamedPreset[];
  save_fx_preset: string;
  save_fx_app_preset: string;
  load_fx_preset: string;
  save_midi_map: string;
  load_midi_map: string;
  save_fx_session: null;
  load_fx_session: string | null;
  save_menu_settings: null;
  load_menu_settings: string | null;
  save_midi_calibration: null;
  load_midi_calibration: string | null;
  frontend_log: null;
  frontend_error_log: null;
  bug_report_send: null;
  ui_heartbeat: null;
  ui_visibility: null;
  midi_note_on: null;
  midi_note_off: null;
  midi_all_notes_off: null;
  midi_send: null;
  launchpad_send_sysex: null;
  lumi_send_sysex: null;
  lightpad_send_sysex: null;
  is_launchpad_connected: boolean;
  is_lumi_connected: boolean;
  set_midi_output_port: null;
  set_led_output_port: null;
  get_midi_ports: string[];
  get_midi_input_ports: string[];
  get_midi_virtual_input_ports: string[];
  midi_list_ports: MidiPortLists;
  refresh_midi_ports: number;
  refresh_midi_input: null;
  set_midi_input_port: null;
  start_trackpad_mode: boolean;
  stop_trackpad_mode: null;
  set_trackpad_piano_submode: null;
  keyboard_has_section_key: boolean;
}

export type CommandName = keyof CommandArgs;

export type CommandKind = "handler" | "inline" | "task";

export const COMMANDS: Readonly<Record<CommandName, CommandKind>> = {
  set_tone: "handler",
  preload_instrument: "handler",
  cancel_preloads: "handler",
  warm_fret_layers: "handler",
  estimate_instrument_ram: "handler",
  approve_instrument_ram: "handler",
  set_protected_tones: "handler",
  list_instruments: "handler",
  get_menu_metadata: "handler",
  list_looped_tones: "handler",
  list_multi_dyn_tones: "handler",
  init_audio: "handler",
  set_volume: "handler",
  set_max_voices: "handler",
  get_max_voices: "handler",
  get_active_voices: "handler",
  all_notes_off: "handler",
  set_accent_enabled: "handler",
  set_tuning_variation_enabled: "handler",
  set_mpe_bend_limit: "handler",
  set_solfege_enabled: "handler",
  set_solfege_ah_mode: "handler",
  set_tuning: "inline",
  set_master_tune_cents: "inline",
  set_sustain_mode: "inline",
  set_solfege_key: "inline",
  set_solfege_alterations: "inline",
  set_gain_variation_enabled: "inline",
  set_fret_chord_context: "handler",
  get_muted_string_availability: "handler",
  has_palm_mutes: "handler",
  play_muted_string: "handler",
  play_slap_mute: "handler",
  play_pedal_down: "handler",
  current_tone_has_pedal_down: "handler",
  release_note_loops: "handler",
  stuck_note_vouch: "handler",
  set_instrument_gain: "handler",
  set_instrument_reverb: "handler",
  get_instrument_reverb: "handler",
  set_instrument_brightness: "inline",
  get_instrument_gains: "inline",
  free_press: "handler",
  free_press_end: "handler",
  free_press_finish: "handler",
  free_press_finish_all: "handler",
  free_kill_all: "handler",
  free_chord_view: "handler",
  free_take_start: "handler",
  free_take_stop: "handler",
  free_take_save: "handler",
  free_loop_stop: "handler",
  free_set_midi_out_channel: "handler",
  get_synth_params: "handler",
  set_synth_params: "handler",
  load_synth_preset: "handler",
  list_synth_presets: "handler",
  synth_autotrim_db: "task",
  synth_chord_change: "handler",
  set_synth_harmony: "handler",
  synth_get_meters: "handler",
  fx_set_param: "handler",
  fx_set_bypass: "handler",
  fx_get_bypass_states: "handler",
  fx_set_route: "handler",
  fx_get_routes: "handler",
  fx_set_stream_gain: "handler",
  fx_get_stream_gains: "handler",
  fx_get_stream_meters: "handler",
  fx_get_meters: "handler",
  fx_get_lufs_short: "handler",
  fx_set_spectrum_enabled: "handler",
  fx_set_spectrum_smoothing: "handler",
  fx_get_spectrum: "handler",
  fx_get_module_output_gain_db: "handler",
  fx_start_gain_capture: "handler",
  fx_stop_gain_capture: "handler",
  fx_cancel_gain_capture: "handler",
  fx_clip_compensate: "handler",
  fx_calibrate_module: "handler",
  fx_load_nam: "handler",
  fx_unload_nam: "handler",
  fx_get_nam_output_gain_db: "handler",
  fx_load_ir: "handler",
  fx_unload_ir: "handler",
  fx_load_reverb_ir: "handler",
  fx_unload_reverb_ir: "handler",
  fx_get_reverb_ir_info: "handler",
  fx_default_nam_path: "handler",
  fx_default_cab_ir_path: "handler",
  fx_default_reverb_ir_path: "handler",
  fx_resolve_asset: "handler",
  fx_adjacent_path: "handler",
  get_audio_sample_rate: "handler",
  list_output_devices: "handler",
  get_output_device: "handler",
  set_output_device: "handler",
  get_buffer_size: "handler",
  set_buffer_size: "handler",
  start_audio_recording: "handler",
  stop_audio_recording: "handler",
  finalize_audio_take: "handler",
  cancel_audio_recording: "handler",
  get_audio_root_status: "handler",
  get_default_audio_folder: "handler",
  pick_audio_folder: "task",
  set_audio_second_location: "task",
  open_path_in_file_manager: "handler",
  reveal_in_file_manager: "handler",
  install_quiravo_pack: "task",
  take_pending_open_packs: "handler",
  relink_external_samples: "task",
  get_sample_report: "handler",
  list_credit_sections: "handler",
  list_instrument_credits: "handler",
  list_shared_credits: "handler",
  open_credit_file: "handler",
  list_user_presets: "handler",
  save_user_preset: "handler",
  load_user_preset: "handler",
  delete_user_preset: "handler",
  rename_user_preset: "handler",
  get_next_preset_filename: "handler",
  list_app_presets: "handler",
  load_factory_preset: "handler",
  list_fx_presets: "handler",
  save_fx_preset: "handler",
  save_fx_app_preset: "handler",
  load_fx_preset: "handler",
  save_midi_map: "handler",
  load_midi_map: "handler",
  save_fx_session: "handler",
  load_fx_session: "handler",
  save_menu_settings: "handler",
  load_menu_settings: "handler",
  save_midi_calibration: "handler",
  load_midi_calibration: "handler",
  frontend_log: "inline",
  frontend_error_log: "task",
  bug_report_send: "task",
  ui_heartbeat: "inline",
  ui_visibility: "inline",
  midi_note_on: "handler",
  midi_note_off: "handler",
  midi_all_notes_off: "handler",
  midi_send: "handler",
  launchpad_send_sysex: "handler",
  lumi_send_sysex: "handler",
  lightpad_send_sysex: "handler",
  is_launchpad_connected: "handler",
  is_lumi_connected: "handler",
  set_midi_output_port: "handler",
  set_led_output_port: "handler",
  get_midi_ports: "handler",
  get_midi_input_ports: "handler",
  get_midi_virtual_input_ports: "handler",
  midi_list_ports: "handler",
  refresh_midi_ports: "handler",
  refresh_midi_input: "handler",
  set_midi_input_port: "handler",
  start_trackpad_mode: "handler",
  stop_trackpad_mode: "handler",
  set_trackpad_piano_submode: "handler",
  keyboard_has_section_key: "handler",
};

/** Commands without arguments may be called with the argument object left out. */
export type ArgsParam<K extends CommandName> = CommandArgs[K] extends Record<string, never>
  ? [args?: CommandArgs[K]]
  : [args: CommandArgs[K]];

export type Invoke = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => Promise<CommandResults[K]>;

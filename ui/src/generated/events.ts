// Generated from src/commands/catalogue.txt by src/commands/generate_catalogue.mjs. Do not edit.
// Events between the core and the page: payload types by event name.
import type { AppMenuItem, BlocksCluster, EngineRestartInfo, InstrumentLoadFailed, InstrumentRamConfirm, InterruptedTake, MidiInputEvent, MidiPortLists, StuckNoteQuery, TrackpadAutospread, TrackpadModeName, TrackpadNote, TrackpadUnavailable } from "./commands";

/** Events the core emits to the page. */
export interface CoreEvents {
  "midi-input": MidiInputEvent;
  "midi-expressive-port": string;
  "lightpad-index-discovered": number;
  "lightpad-mode-changed": number;
  "lumi-mode-pressed": null;
  "blocks-cluster-changed": BlocksCluster;
  "midi-ports-changed": MidiPortLists;
  "trackpad-note": TrackpadNote;
  "trackpad-autospread": TrackpadAutospread;
  "trackpad-mode": TrackpadModeName;
  "trackpad-mute": null;
  "trackpad-unavailable": TrackpadUnavailable;
  "instrument-ram-confirm": InstrumentRamConfirm;
  "instrument-load-failed": InstrumentLoadFailed;
  "stuck-note-query": StuckNoteQuery;
  "recording-interrupted": InterruptedTake;
  "audio-engine-restarted": EngineRestartInfo;
  "open-quiravo-pack": string;
  "app-menu": AppMenuItem;
}

/** Events the page emits to the core. */
export interface PageEvents {
  "splash-ready": null;
}

export type CoreEventName = keyof CoreEvents;
export type PageEventName = keyof PageEvents;

export const CORE_EVENT_NAMES: readonly CoreEventName[] = [
  "midi-input",
  "midi-expressive-port",
  "lightpad-index-discovered",
  "lightpad-mode-changed",
  "lumi-mode-pressed",
  "blocks-cluster-changed",
  "midi-ports-changed",
  "trackpad-note",
  "trackpad-autospread",
  "trackpad-mode",
  "trackpad-mute",
  "trackpad-unavailable",
  "instrument-ram-confirm",
  "instrument-load-failed",
  "stuck-note-query",
  "recording-interrupted",
  "audio-engine-restarted",
  "open-quiravo-pack",
  "app-menu",
];

export const PAGE_EVENT_NAMES: readonly PageEventName[] = [
  "splash-ready",
];

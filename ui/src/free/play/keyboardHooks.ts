// What other parts of the page do on keys. The keyboard calls these hooks and
// the parts that own recording and touch mode fill them in; the type lives
// apart from both so that neither has to import the other.

/**
 * What other parts of the page do on keys: recording, touch mode and their
 * dialogs. Until those parts are wired in, they answer "closed" and do nothing.
 */
export interface KeyboardHooks {
  touchWarningOpen(): boolean;
  acceptTouchWarning(): void;
  declineTouchWarning(): void;
  leaveTouchMode(): void;
  /** `viaClick`: switched by a mouse click whose button may still be down. */
  toggleTouchMode(options?: { viaClick?: boolean }): void;
  touchMode(): boolean;
  savedDialogOpen(): boolean;
  closeSavedDialog(): void;
  savePromptOpen(): boolean;
  discardTake(): void;
  toggleRecording(): void;
  /** A take is being recorded. */
  recording(): boolean;
  stopLoop(): void;
  /** A settings page or the settings menu is open. */
  settingsOpen(): boolean;
  openSettingsMenu(): void;
  instrumentListOpen(): boolean;
}

export const QUIET_HOOKS: KeyboardHooks = {
  touchWarningOpen: () => false,
  acceptTouchWarning: () => undefined,
  declineTouchWarning: () => undefined,
  leaveTouchMode: () => undefined,
  toggleTouchMode: () => undefined,
  touchMode: () => false,
  savedDialogOpen: () => false,
  closeSavedDialog: () => undefined,
  savePromptOpen: () => false,
  discardTake: () => undefined,
  toggleRecording: () => undefined,
  recording: () => false,
  stopLoop: () => undefined,
  settingsOpen: () => false,
  openSettingsMenu: () => undefined,
  instrumentListOpen: () => false,
};

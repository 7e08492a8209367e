// The page's path for playback commands.
//
// `freeAudioInvoke` is installed by the audio start once the shell's call function
// is known. `freeAudioSend` calls through it without waiting; before the audio
// start it drops commands silently.

import type { CommandArgs, CommandName, Invoke } from '../../generated/commands';
import { callUntyped } from '../../ipc/invoke';

let installed: Invoke | null = null;

export function installFreeAudioInvoke(invoke: Invoke | null): void {
  installed = invoke;
}

/** The installed call function, or null before the audio start (or outside the shell). */
export function freeAudioInvoke(): Invoke | null {
  return installed;
}

export type FreeAudioSender = <K extends CommandName>(command: K, args: CommandArgs[K]) => void;

export const freeAudioSend: FreeAudioSender = (command, args) => {
  const invoke = installed;
  if (!invoke) return;
  callUntyped(invoke, command, args).catch((err: unknown) => console.warn(`[free-audio] ${command} failed:`, err));
};

// The audio side of the page start: obtain the shell's call function, prepare
// the core's audio side, push the playback settings and load the instrument.

import { obtainInvoke } from '../../ipc/invoke';
import type { FreePlayStore } from '../store/freePlayStore';
import { installFreeAudioInvoke } from './freeAudio';

/**
 * Outside the shell this does nothing. Failures are written as warnings, and
 * the answer says whether the core's audio side came up (false outside the
 * shell). `startInstrument` (reading the instrument list, settling and loading
 * the instrument) runs once the playback settings are out; its own failures do
 * not make the audio start fail.
 */
export async function startAudioSide(store: FreePlayStore, scope: object = globalThis, startInstrument?: () => Promise<void>): Promise<boolean> {
  let started = false;
  try {
    const invoke = obtainInvoke(scope);
    if (!invoke) return false;
    installFreeAudioInvoke(invoke);
    try {
      started = (await invoke('init_audio', {})) !== false;
    } catch (err) {
      console.warn('[free-audio] init_audio failed:', err);
    }
    store.pushPlaybackSettings();
    await startInstrument?.();
  } catch (err) {
    console.warn('[free] audio boot failed', err);
  }
  return started;
}

// The audio side of the page start: obtain the shell's call function, prepare
// the core's audio side and push the playback settings.

import { obtainInvoke } from '../../ipc/invoke';
import type { FreePlayStore } from '../store/freePlayStore';
import { installFreeAudioInvoke } from './freeAudio';

/** Outside the shell this does nothing. Failures are written as warnings only. */
export async function startAudioSide(store: FreePlayStore, scope: object = globalThis): Promise<void> {
  try {
    const invoke = obtainInvoke(scope);
    if (!invoke) return;
    installFreeAudioInvoke(invoke);
    try {
      await invoke('init_audio', {});
    } catch (err) {
      console.warn('[free-audio] init_audio failed:', err);
    }
    store.pushPlaybackSettings();
  } catch (err) {
    console.warn('[free] audio boot failed', err);
  }
}

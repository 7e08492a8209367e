// The page's one touch mode, on the page's playing model, free-audio call and
// storage, handed to the keyboard and the on-screen buttons.

import { listenEvent } from '../../ipc/events';
import { freeAudioInvoke } from '../audio/freeAudio';
import { freePlay, keyboardPlay } from '../play/playing';
import { pageStorage } from '../store/pageStorage';
import { TouchMode, touchKeyboardHooks } from './touchMode';

export const touchMode = new TouchMode({
  play: freePlay,
  invoke: freeAudioInvoke,
  listen: (handler) => listenEvent('trackpad-note', handler),
  listenUnavailable: (handler) => listenEvent('trackpad-unavailable', handler),
  storage: pageStorage(),
  window: typeof window === 'undefined' ? null : window,
});

keyboardPlay.setHooks(touchKeyboardHooks(touchMode));

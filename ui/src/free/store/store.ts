// The page's one free-play store, wired to page storage and the free-audio sender.

import { freeAudioSend } from '../audio/freeAudio';
import { instrumentInfo } from '../instruments/instrumentInfo';
import { FreePlayStore } from './freePlayStore';
import { pageStorage } from './pageStorage';

export const freePlayStore = new FreePlayStore({ storage: pageStorage(), send: freeAudioSend, info: instrumentInfo });

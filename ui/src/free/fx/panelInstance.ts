// The page's one output FX panel, talking to the shell's call function (nothing
// is sent outside the shell) and raising its window events on the window.

import { listenEvent } from '../../ipc/events';
import { obtainInvoke } from '../../ipc/invoke';
import type { RawInvoke } from './fxCommands';
import { FxPanel } from './fxPanel';

export const fxPanel = new FxPanel({
  invoke: () => obtainInvoke() as RawInvoke | null,
  listen: (event, handler) => listenEvent(event, handler),
  events: typeof window === 'undefined' ? undefined : window,
});

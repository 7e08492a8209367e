// Events between the core and the page, through the shell's event facility.

import type { CoreEventName, CoreEvents, PageEventName, PageEvents } from '../generated/events';
import { findBridge, type Unlisten } from './bridge';

/**
 * Registers a listener for a core event. Answers the function that removes it,
 * or null outside the shell. A failed registration rejects.
 */
export async function listenEvent<E extends CoreEventName>(
  event: E,
  handler: (payload: CoreEvents[E]) => void,
  scope: object = globalThis,
): Promise<Unlisten | null> {
  const bridge = findBridge(scope);
  if (!bridge?.listen) return null;
  return await bridge.listen(event, handler as (payload: unknown) => void);
}

/** Emits a page event to the core. Answers false when there is no shell to hear it. */
export async function emitEvent<E extends PageEventName>(event: E, payload: PageEvents[E] = null as PageEvents[E], scope: object = globalThis): Promise<boolean> {
  const bridge = findBridge(scope);
  if (!bridge?.emit) return false;
  await bridge.emit(event, payload);
  return true;
}

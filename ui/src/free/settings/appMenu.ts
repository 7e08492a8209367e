// The native application menu's items, as the page answers them.

import type { AppMenuItem } from '../../generated/commands';
import { listenEvent } from '../../ipc/events';

export interface AppMenuActions {
  openSettingsMenu(): void;
  openBugReport(): void;
}

/** "about", "check_updates" and the preset items belong to other windows: nothing here. */
export function handleAppMenu(item: unknown, actions: AppMenuActions): void {
  if (item === 'preferences') actions.openSettingsMenu();
  else if (item === 'bug_report') actions.openBugReport();
}

export async function listenAppMenu(actions: AppMenuActions, scope: object = globalThis): Promise<void> {
  try {
    await listenEvent('app-menu', (item: AppMenuItem) => handleAppMenu(item, actions), scope);
  } catch (err) {
    console.warn('[free] app menu listen failed', err);
  }
}

// The shell's updater as the update flow uses it; none outside the application.

import { findBridge } from '../../ipc/bridge';
import type { PageUpdater, UpdateEvent } from './updateFlow';

function offered(answer: unknown): { version: string } | null {
  if (answer === null || answer === undefined) return null;
  const version = (answer as { version?: unknown }).version;
  if (typeof version !== 'string' || version === '') throw new Error('the updater answered an update without a version');
  return { version };
}

export function shellUpdater(scope: object = globalThis): PageUpdater | null {
  const bridge = findBridge(scope);
  const { checkUpdate, downloadAndInstall, relaunch } = bridge ?? {};
  if (!checkUpdate || !downloadAndInstall || !relaunch) return null;
  return {
    check: async () => offered(await checkUpdate()),
    downloadAndInstall: (onEvent) => downloadAndInstall((event) => onEvent(event as UpdateEvent)),
    relaunch: () => relaunch(),
  };
}

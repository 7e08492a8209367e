// The "beta" tag: shown for versions before a plain release.

import { signal } from '@preact/signals';
import { findBridge } from '../../ipc/bridge';

const VERSION = /^(\d+)\.(\d+)\.(\d+)(-.+)?$/;

export function isBetaVersion(version: string): boolean {
  const match = VERSION.exec(version);
  if (!match) return true;
  const [, major, minor, patch, suffix] = match;
  if (Number(major) === 0) return true;
  return suffix !== undefined && Number(major) === 1 && Number(minor) === 0 && Number(patch) === 0;
}

export const showBetaTag = signal(false);

/** Reads the application's version once (inside the shell) and sets the tag. */
export async function readBetaTag(scope: object = globalThis): Promise<void> {
  const bridge = findBridge(scope);
  if (!bridge) return;
  try {
    if (!bridge.appVersion) throw new Error('no version interface');
    showBetaTag.value = isBetaVersion(await bridge.appVersion());
  } catch {
    console.warn('[beta tag] no app version');
    showBetaTag.value = true;
  }
}

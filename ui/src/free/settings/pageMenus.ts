// The page's one settings menu model, device settings and bug report.

import { obtainInvoke } from '../../ipc/invoke';
import { insideShell } from '../../ipc/bridge';
import { BugReport } from '../bugReport/bugReport';
import { pageStorage } from '../store/pageStorage';
import { DeviceSettingsStore } from './deviceSettings';
import { SettingsMenuModel } from './menuModel';

export const deviceSettings = new DeviceSettingsStore({ storage: pageStorage(), invoke: () => obtainInvoke() });
export const settingsMenuModel = new SettingsMenuModel({ devices: deviceSettings, insideShell: () => insideShell() });
export const bugReport = new BugReport({ invoke: () => obtainInvoke() });

// The support e-mail address the bug-report dialog names. It is a setting of the
// build (CMake's QUIRAVO_SUPPORT_EMAIL, beside the bug-report service's address),
// put into the bundle by the page build; a bundle built without it names none.

declare const __QUIRAVO_SUPPORT_EMAIL__: string | undefined;

export const SUPPORT_ADDRESS: string = typeof __QUIRAVO_SUPPORT_EMAIL__ === 'string' ? __QUIRAVO_SUPPORT_EMAIL__ : '';

export const FX_START_SEQUENCE: readonly string[];
export function describeFxCall(command: string, args: unknown): string;

// The driver's table as the test suites see it (the driver itself is plain JavaScript, so that a
// Windows machine runs it with node alone).
export interface Check {
  name: string;
  kind: 'page' | 'window';
}
export const CHECKS: Check[];
export function parseArgs(argv: string[]): Record<string, string>;

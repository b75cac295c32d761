// Assertions over the test runtime's log, so a failed check names what it looked for and shows
// what the log has instead: expect(log).toHaveEntry(['note', /^dialog /]),
// expect(log).not.toHaveEntry(/frames=all/), expect(log).toHaveEntriesInOrder([...]).
import { expect } from 'vitest';
import { RuntimeLog, type Entry, type Pattern } from './stub-log';

const show = (p: Pattern) => (Array.isArray(p) ? `${p[0]} ${String(p[1])}` : String(p));
const line = (e: Entry) => `  ${e.index + 1}: ${e.ms} ${e.kind} ${e.text.split('\n')[0]}`;

function asLog(received: unknown): RuntimeLog {
  if (!(received instanceof RuntimeLog)) throw new TypeError('expected a RuntimeLog');
  return received;
}

expect.extend({
  toHaveEntry(received: unknown, pattern: Pattern) {
    const log = asLog(received);
    const found = log.find(pattern);
    return {
      pass: found.length > 0,
      message: () =>
        found.length > 0
          ? `${log.name} should have no entry matching ${show(pattern)}, has ${found.length}:\n${found.slice(0, 5).map(line).join('\n')}`
          : `${log.name} has no entry matching ${show(pattern)} (${log.entries.length} entries); its last:\n${log.tail()}`,
    };
  },
  toHaveEntriesInOrder(received: unknown, patterns: readonly Pattern[]) {
    const log = asLog(received);
    const { found, missing } = log.inOrder(patterns);
    return {
      pass: missing < 0,
      message: () =>
        missing < 0
          ? `${log.name} should not have these entries in this order:\n${found.map(line).join('\n')}`
          : `${log.name}: step ${missing + 1} of ${patterns.length}, ${show(patterns[missing])}, follows no entry ` +
            `matching the steps before it${found.length ? `; found so far:\n${found.map(line).join('\n')}` : ''}`,
    };
  },
});

interface LogMatchers<R = unknown> {
  toHaveEntry(pattern: Pattern): R;
  toHaveEntriesInOrder(patterns: readonly Pattern[]): R;
}

declare module 'vitest' {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type, @typescript-eslint/no-explicit-any
  interface Assertion<T = any> extends LogMatchers<T> {}
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type
  interface AsymmetricMatchersContaining extends LogMatchers {}
}

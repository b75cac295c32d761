// scripts/lib/report.sh's reading of a Vitest JSON report: the counts every Vitest suite puts in
// the run's summary line. A test file that fails before any of its tests ran (it does not load,
// or a hook outside its tests throws) has no failed test in it, and must still be a failure.
import { execFileSync } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';

const REPORT = path.resolve(__dirname, '../../../scripts/lib/report.sh');

type Assertion = 'passed' | 'failed' | 'skipped';
const file = (name: string, status: 'passed' | 'failed', ...tests: Assertion[]) => ({
  name: `/web/e2e/${name}`,
  status,
  message: status === 'failed' && !tests.includes('failed') ? 'Error: Cannot find module' : '',
  assertionResults: tests.map((s, i) => ({ status: s, fullName: `${name} ${i}`, failureMessages: [] })),
});

function countsOf(files: ReturnType<typeof file>[], runtimeErrors = 0): string {
  const all = files.flatMap((f) => f.assertionResults);
  const report = {
    numPassedTests: all.filter((a) => a.status === 'passed').length,
    numFailedTests: all.filter((a) => a.status === 'failed').length,
    numFailedTestSuites: files.filter((f) => f.status === 'failed').length,
    numRuntimeErrorTestSuites: runtimeErrors,
    testResults: files,
  };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vitest-counts-'));
  try {
    fs.writeFileSync(path.join(dir, 'report.json'), JSON.stringify(report));
    return execFileSync('bash', ['-c', `source "${REPORT}"; vitest_counts report.json`], { cwd: dir, encoding: 'utf8' }).trim();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe('vitest_counts', () => {
  it.each([
    ['all passed', [file('a.test.ts', 'passed', 'passed', 'passed')], 0, '2 0'],
    ['a skipped test is neither', [file('a.test.ts', 'passed', 'passed', 'skipped')], 0, '1 0'],
    ['one failed test', [file('a.test.ts', 'failed', 'passed', 'failed')], 0, '1 1'],
    ['a file that did not load, alone', [file('a.test.ts', 'passed', 'passed'), file('b.test.ts', 'failed')], 0, '1 1'],
    ['a file that did not load beside a failed test', [file('a.test.ts', 'failed', 'passed', 'failed'), file('b.test.ts', 'failed')], 0, '1 2'],
    ['an error outside the tests (counted by Vitest) with nothing failed', [file('a.test.ts', 'passed', 'passed')], 1, '1 1'],
  ])('%s', (_, files, runtimeErrors, expected) => {
    expect(countsOf(files, runtimeErrors)).toBe(expected);
  });
});

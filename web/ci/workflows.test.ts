// The GitHub Actions workflows in .github/workflows cannot run on this machine: they are parsed
// here with GitHub's own parser, so that a workflow GitHub would refuse fails the test run and
// not the first push, and their jobs are held to what the README promises of them.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, test } from 'vitest';
import {
  convertWorkflowTemplate,
  isLiteral,
  isMapping,
  isSequence,
  NoOperationTraceWriter,
  parseWorkflow,
} from '@actions/workflow-parser';
import type { TemplateToken } from '@actions/workflow-parser/templates/tokens/template-token';

const root = path.resolve(__dirname, '../..');
const workflowDir = path.join(root, '.github/workflows');
const workflowFiles = fs.existsSync(workflowDir) ? fs.readdirSync(workflowDir).filter((f) => /\.ya?ml$/.test(f)).sort() : [];

/**
 * Every error GitHub's parser finds in a workflow: the YAML and the schema, then the conversion
 * into jobs and steps (which alone finds, for instance, a `needs` on a job that is not there).
 */
async function workflowErrors(name: string, content: string): Promise<string[]> {
  const parsed = parseWorkflow({ name, content }, new NoOperationTraceWriter());
  const errors = new Set(parsed.context.errors.getErrors().map((e) => e.message));
  if (parsed.value) {
    const template = await convertWorkflowTemplate(parsed.context, parsed.value);
    for (const e of template.errors ?? []) errors.add(e.Message);
  } else if (errors.size === 0) {
    errors.add(`${name}: nothing to parse`);
  }
  return [...errors];
}

type Plain = string | number | boolean | null | Plain[] | { [key: string]: Plain };

/** The parser's token tree as plain values; expressions stay as their source text. */
function plain(token: TemplateToken): Plain {
  if (isMapping(token)) {
    const out: { [key: string]: Plain } = {};
    for (let i = 0; i < token.count; i++) {
      const pair = token.get(i);
      out[pair.key.toString()] = plain(pair.value);
    }
    return out;
  }
  if (isSequence(token)) {
    const out: Plain[] = [];
    for (let i = 0; i < token.count; i++) out.push(plain(token.get(i)));
    return out;
  }
  if (isLiteral(token)) return (token as unknown as { value: Plain }).value ?? null;
  return token.toString();
}

interface Step {
  name?: string;
  uses?: string;
  run?: string;
  shell?: string;
  with?: Record<string, string>;
}
interface Job {
  'runs-on'?: string;
  container?: string | { image: string };
  needs?: string | string[];
  steps: Step[];
}

function loadJobs(file: string): Record<string, Job> {
  const content = fs.readFileSync(path.join(workflowDir, file), 'utf8');
  const parsed = parseWorkflow({ name: file, content }, new NoOperationTraceWriter());
  if (!parsed.value) throw new Error(`${file} did not parse`);
  return (plain(parsed.value) as unknown as { jobs: Record<string, Job> }).jobs;
}

/** The lines of a step's script, trimmed, without blank lines. */
const runLines = (step: Step): string[] =>
  (step.run ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);

const image = (job: Job): string | undefined => (typeof job.container === 'string' ? job.container : job.container?.image);
const pathsOf = (step: Step): string[] => (step.with?.path ?? '').split('\n').map((l) => l.trim()).filter(Boolean);
const isUnder = (file: string, dir: string): boolean => {
  const rel = path.posix.relative(dir.replace(/\\/g, '/').replace(/\/$/, ''), file.replace(/\\/g, '/'));
  return rel !== '' && !rel.startsWith('..') && !path.posix.isAbsolute(rel);
};

/** The commands of the README's smoke run on a real Windows machine, comments taken off. */
function readmeSmokeCommands(): string[] {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const block = /^### The smoke run on a real Windows machine$[\s\S]*?^```powershell\n([\s\S]*?)^```$/m.exec(readme);
  if (!block) throw new Error('README.md has no powershell block under "The smoke run on a real Windows machine"');
  return block[1]
    .split('\n')
    .map((l) => l.replace(/\s+#.*$/, '').trim())
    .filter(Boolean);
}

describe("GitHub's parser", () => {
  test('there are workflows to check', () => {
    expect(workflowFiles.length).toBeGreaterThan(0);
  });

  test.each(workflowFiles)('.github/workflows/%s has no error', async (file) => {
    const content = fs.readFileSync(path.join(workflowDir, file), 'utf8');
    // As one text, so that a failure shows every message in full.
    expect((await workflowErrors(file, content)).join('\n')).toBe('');
  });

  // What the parser must catch for the check above to mean anything, one fault of each layer.
  const job = 'on: push\njobs:\n  build:\n';
  test.each([
    ['YAML that does not parse', `${job}    runs-on: "ubuntu-latest\n`],
    ['a key the schema does not have', `${job}    runs-on: ubuntu-latest\n    stepz: []\n`],
    ['a job without runs-on', `${job}    steps:\n      - run: make test\n`],
    ['a step with both run and uses', `${job}    runs-on: ubuntu-latest\n    steps:\n      - run: make\n        uses: actions/checkout@v4\n`],
    ['an expression cut short', `${job}    runs-on: ubuntu-latest\n    steps:\n      - if: \${{ github.event. }}\n        run: make\n`],
    ['needs on a job that is not there', `${job}    runs-on: ubuntu-latest\n    needs: tests\n    steps:\n      - run: make\n`],
  ])('reports %s', async (_what, content) => {
    expect(await workflowErrors('broken.yml', content)).not.toEqual([]);
  });
});

describe('the CI jobs', () => {
  const jobs = loadJobs('ci.yml');
  const { test: tests, 'windows-build': build, 'windows-smoke': smoke } = jobs;
  const uploadOf = (j: Job) => j.steps.filter((s) => s.uses?.startsWith('actions/upload-artifact@'));

  test('make test runs in a Debian 12 container', () => {
    expect(image(tests)).toBe('debian:12');
    expect(tests.steps.flatMap(runLines)).toContain('make test');
  });

  test('the Windows build runs make windows and make package-windows on Debian 12 and hands build-win on', () => {
    expect(image(build)).toBe('debian:12');
    const lines = build.steps.flatMap(runLines);
    expect(lines).toContain('make windows');
    expect(lines).toContain('make package-windows');
    const artifact = uploadOf(build).find((s) => pathsOf(s).some((p) => p.startsWith('build-win/')));
    expect(artifact, 'an upload of build-win/').toBeDefined();
    // What windows-smoke.ps1 reads from build-win.
    for (const needed of ['build-win/Ovrin-Console-Setup-*.exe', 'build-win/ovrin-demo.exe', 'build-win/ovrin-demo.json']) {
      expect(pathsOf(artifact!)).toContain(needed);
    }
  });

  test('the Windows job takes that artifact into build-win after the build', () => {
    expect(smoke['runs-on']).toMatch(/^windows-/);
    expect([smoke.needs].flat()).toContain('windows-build');
    const name = uploadOf(build).find((s) => pathsOf(s).some((p) => p.startsWith('build-win/')))?.with?.name;
    const download = smoke.steps.find((s) => s.uses?.startsWith('actions/download-artifact@'));
    expect(download?.with).toMatchObject({ name, path: 'build-win' });
  });

  test('the Windows job runs the smoke script as the README says, under Windows PowerShell 5.1 and PowerShell 7', () => {
    const commands = readmeSmokeCommands();
    const readmeSmoke = commands.find((c) => c.startsWith('powershell '));
    expect(readmeSmoke, "the README's smoke command").toBeDefined();
    const lines = smoke.steps.flatMap(runLines);
    const at = (line: string) => lines.indexOf(line);
    // The README's set-up line, before either run.
    for (const c of commands.filter((c) => c !== readmeSmoke)) expect(lines).toContain(c);
    const kept: string[] = [];
    for (const shell of ['powershell', 'pwsh']) {
      const command = readmeSmoke!.replace(/^powershell /, `${shell} `);
      const line = lines.find((l) => l === command || l.startsWith(`${command} `));
      expect(line, `${command} in the Windows job`).toBeDefined();
      // Nothing after the README's command but the folder that keeps the run's log and screenshots.
      const rest = line!.slice(command.length).trim();
      expect(rest).toMatch(/^(-LogDir \S+)?$/);
      if (rest) kept.push(rest.replace(/^-LogDir /, ''));
      for (const c of commands.filter((c) => c !== readmeSmoke)) expect(at(c)).toBeLessThan(at(line!));
    }
    // Both runs' logs and screenshots are uploaded.
    const uploaded = uploadOf(smoke).flatMap(pathsOf);
    expect(kept).toHaveLength(2);
    for (const dir of kept) expect(uploaded.some((p) => isUnder(`${dir}/smoke.log`, p)), `${dir} uploaded`).toBe(true);
  });
});

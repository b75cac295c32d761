// Stands in for web/smoke/windows-smoke.mjs when windows-smoke.ps1 runs under run-smoke.ps1:
// writes its results file as the driver does, for the case named by OVRIN_SMOKE_CASE, after a
// warning on its standard error stream as Node prints them.
//   pass         every window check passed
//   check-fails  one window check failed
//   breaks       the results file cut short (the driver died while writing it)
import fs from 'node:fs';

const args = process.argv.slice(2);
const results = args[args.indexOf('--results') + 1];
process.emitWarning('stand-in warning on the standard error stream', 'ExperimentalWarning');
const checks = [
  { name: 'the security policy is on every document', ok: true, detail: '' },
  { name: 'the page has the keyboard focus after the window is restored', ok: true, detail: '' },
];
switch (process.env.OVRIN_SMOKE_CASE) {
  case 'check-fails':
    checks[1] = { ...checks[1], ok: false, detail: 'focus on the body' };
    fs.writeFileSync(results, JSON.stringify(checks));
    process.exitCode = 1;
    break;
  case 'breaks':
    fs.writeFileSync(results, JSON.stringify(checks).slice(0, 40));
    process.exitCode = 1;
    break;
  default:
    fs.writeFileSync(results, JSON.stringify(checks));
}

# Runs windows-smoke.ps1 under PowerShell 7 on Linux with its Windows-only steps stood in for,
# so that its own logic runs here: the table, the result line, the exit status, the clean-up.
#   -Work  an empty folder: it gets a copy of the smoke scripts in a tree of their own (a
#          settings file with a free back-end port, empty stand-ins for the build folder's
#          files, driver.mjs as web\smoke\windows-smoke.mjs), %LOCALAPPDATA% and the registry
#   -Case  pass | check-fails | breaks (what the driver does, see driver.mjs) | installed (the
#          console is installed already) | kept (as pass, with -LogDir: one "kept:" line names
#          what the folder holds and whether its smoke.log has the result line) | no-settings |
#          bad-settings (config\settings.json missing, or not JSON)
# Stood in by global functions, which PowerShell finds before the cmdlets of the same name:
# Start-Process (installer, demo, console, uninstaller), Stop-Process, Get-Process,
# Get-CimInstance and Invoke-RestMethod. HKCU: is a folder drive. The demo stand-in really
# listens on the back-end port; the driver stand-in runs under the real node.
# Prints the smoke run's output, then one "after:" line with what is left of it, and exits with
# the smoke run's status.
param([Parameter(Mandatory = $true)][string]$Work, [Parameter(Mandatory = $true)][string]$Case)
$ErrorActionPreference = 'Stop'
$tree = Join-Path $Work 'tree'
$smokeDir = Join-Path $tree 'packaging/windows/smoke'
New-Item -ItemType Directory -Force $smokeDir, (Join-Path $tree 'config'), (Join-Path $tree 'web/node_modules/playwright-core'),
  (Join-Path $tree 'web/smoke'), (Join-Path $tree 'build-win'), (Join-Path $Work 'local'), (Join-Path $Work 'registry') | Out-Null
Copy-Item (Join-Path $PSScriptRoot '../windows-smoke.ps1'), (Join-Path $PSScriptRoot '../window.ps1') $smokeDir
Copy-Item (Join-Path $PSScriptRoot 'driver.mjs') (Join-Path $tree 'web/smoke/windows-smoke.mjs')
foreach ($file in 'Ovrin-Console-Setup-0.1.0.exe', 'ovrin-demo.exe', 'ovrin-demo.json') { Set-Content (Join-Path $tree "build-win/$file") '' }
$free = [Net.Sockets.TcpListener]::new([Net.IPAddress]::Loopback, 0)
$free.Start()
$port = $free.LocalEndpoint.Port
$free.Stop()
$identifier = 'example.ovrin.smoke-stand-in'
@{ profiles = @{ demo = @{ identifier = $identifier; authBaseUrl = "http://127.0.0.1:$port" } } } | ConvertTo-Json -Depth 4 |
  Set-Content (Join-Path $tree 'config/settings.json')
if ($Case -eq 'no-settings') { Remove-Item (Join-Path $tree 'config/settings.json') }
if ($Case -eq 'bad-settings') { Set-Content (Join-Path $tree 'config/settings.json') '{ "profiles": { "demo": ' }

$env:LOCALAPPDATA = Join-Path $Work 'local'
$env:OVRIN_SMOKE_CASE = $Case
New-PSDrive -Name HKCU -PSProvider FileSystem -Root (Join-Path $Work 'registry') -Scope Global | Out-Null
$installDir = Join-Path $env:LOCALAPPDATA 'Programs/Ovrin Console'
$profileDir = Join-Path $env:LOCALAPPDATA $identifier
$uninstallKey = "HKCU:/Software/Microsoft/Windows/CurrentVersion/Uninstall/$identifier"
if ($Case -eq 'installed') { New-Item -ItemType Directory -Force $installDir | Out-Null }

$global:standIn = @{ Demo = $null; Installed = $installDir; Profile = $profileDir; Key = $uninstallKey }
function global:Start-Process {
  param([string]$FilePath, [object[]]$ArgumentList, [switch]$Wait, [switch]$PassThru, [string]$WindowStyle,
        [string]$RedirectStandardOutput, [string]$RedirectStandardError)
  $s = $global:standIn
  switch -Wildcard (Split-Path -Leaf $FilePath) {
    'Ovrin-Console-Setup-*.exe' {
      New-Item -ItemType Directory -Force $s.Installed, $s.Key | Out-Null
      foreach ($file in 'ovrin-console.exe', 'WebView2Loader.dll', 'uninstall.exe') { Set-Content (Join-Path $s.Installed $file) '' }
      return [pscustomobject]@{ ExitCode = 0 }
    }
    'ovrin-demo.exe' {
      $s.Demo = [Net.Sockets.TcpListener]::new([Net.IPAddress]::Loopback, [int]$ArgumentList[1])
      $s.Demo.Start()
      return [pscustomobject]@{ Id = 1001; HasExited = $false }
    }
    'ovrin-console.exe' {
      New-Item -ItemType Directory -Force (Join-Path $s.Profile 'EBWebView') | Out-Null
      $console = [pscustomobject]@{ Id = 1002; Handle = [IntPtr]1; HasExited = $false; ExitCode = $null }
      $console | Add-Member ScriptMethod CloseMainWindow { $this.HasExited = $true; $this.ExitCode = 0; $true }
      $console | Add-Member ScriptMethod WaitForExit { param($Milliseconds) $this.HasExited }
      return $console
    }
    'uninstall.exe' { Remove-Item -Recurse -Force $s.Installed, $s.Profile, $s.Key -ErrorAction SilentlyContinue }
    default { throw "the stand-in cannot start $FilePath" }
  }
}
function global:Stop-Process {
  param([int]$Id, [switch]$Force)
  if ($Id -eq 1001 -and $global:standIn.Demo) { $global:standIn.Demo.Stop(); $global:standIn.Demo = $null }
}
function global:Get-Process { param([string]$Name) }
function global:Get-CimInstance { param([string]$ClassName, [string]$Filter) }
function global:Invoke-RestMethod { param([string]$Uri, [int]$TimeoutSec) [pscustomobject]@{ Browser = 'stand-in' } }

$smokeArgs = @{}
if ($Case -eq 'kept') { $smokeArgs.LogDir = Join-Path $Work 'kept' }
& (Join-Path $smokeDir 'windows-smoke.ps1') @smokeArgs
$status = $LASTEXITCODE
if ($Case -eq 'kept') {
  $names = @(Get-ChildItem $smokeArgs.LogDir -ErrorAction SilentlyContinue | ForEach-Object Name | Sort-Object) -join ','
  $logged = Select-String -Quiet -Pattern '^\d+ passed, \d+ failed$' -Path (Join-Path $smokeArgs.LogDir 'smoke.log') -ErrorAction SilentlyContinue
  Write-Host "kept: $names; smoke.log has the result line: $([bool]$logged)"
}
$left = @(Get-ChildItem ([IO.Path]::GetTempPath()) -Filter 'ovrin-smoke-*' -ErrorAction SilentlyContinue).Count
$yesNo = { param($Path) if (Test-Path $Path) { 'yes' } else { 'no' } }
Write-Host ("after: installed={0} profile={1} key={2} demo={3} work-folders={4}" -f (& $yesNo $installDir), (& $yesNo $profileDir),
  (& $yesNo $uninstallKey), $(if ($global:standIn.Demo) { 'listening' } else { 'stopped' }), $left)
if ($global:standIn.Demo) { $global:standIn.Demo.Stop() }
exit $status

<#
.SYNOPSIS
  The smoke run of Ovrin 运维控制台 on a real Windows 10 or 11 machine, in one command:

    powershell -ExecutionPolicy Bypass -File packaging\windows\smoke\windows-smoke.ps1

.DESCRIPTION
  Installs the console with its NSIS installer (silently, for the current user), starts the demo
  back end (ovrin-demo.exe) and the console with the WebView2 runtime's DevTools protocol on a
  loopback port, drives the console's own window with the project's Playwright
  (web\smoke\windows-smoke.mjs, playwright-core's connectOverCDP) through the table of checks,
  closes the window, uninstalls, and prints every check and "N passed, N failed". It runs the
  same under Windows PowerShell 5.1 and PowerShell 7. The exit status:
    0  every check passed
    1  a check failed
    2  the run could not start (something it needs is missing, or the console is installed
       already); nothing was changed
    3  the run broke: an error ended it before every check had run (the error is printed);
       what it installed is removed all the same

  What it needs on the Windows machine:
    - the Microsoft Edge WebView2 Runtime (Windows 11 has it; Windows 10 usually does);
    - Node.js 20 or later on the PATH (https://nodejs.org), and the web project's packages:
      run "npm ci" in the web folder once (it needs the npm registry);
    - this repository with the cross-built files from "make windows" and "make package-windows":
      build-win\Ovrin-Console-Setup-<version>.exe, build-win\ovrin-demo.exe and
      build-win\ovrin-demo.json (copy the build-win folder over, or pass -BuildDir);
    - port 80 on 127.0.0.1 free (the run listens there to prove nothing of the console's own
      origin leaves the window), and the back-end port of the demo profile (47811) free.

  -LogDir DIR keeps the run's record there (a CI job uploads it): smoke.log with everything the
  run printed, the driver's and the demo's logs, results.json, and screenshots\ with the
  window's page after each of the driver's checks. Without it they go with the run's
  temporary folder.

  It changes the machine as an install by the user would, and undoes it: the console is
  installed under %LOCALAPPDATA%\Programs\Ovrin Console and then uninstalled, with its web
  view profile %LOCALAPPDATA%\<identifier>. It stops when the console is already installed or
  that profile exists (your own sign-in would be removed), unless -Force is given.
#>
param(
  [string]$BuildDir = (Join-Path $PSScriptRoot '..\..\..\build-win'),
  [int]$DebugPort = 9333,
  [string]$SettingsProfile = 'demo',
  [switch]$Force,
  [string]$LogDir = ''
)
$ErrorActionPreference = 'Stop'
$root = (Resolve-Path (Join-Path $PSScriptRoot '..\..\..')).Path
$web = Join-Path $root 'web'
# The build's settings, read and parsed before anything is changed: without them the run
# cannot start (status 2), whichever way they are missing.
$settingsFile = Join-Path $root 'config\settings.json'
try {
  $settings = (Get-Content -Raw -Encoding UTF8 -LiteralPath $settingsFile | ConvertFrom-Json).profiles.$SettingsProfile
} catch {
  Write-Host "Cannot read ${settingsFile}: $($_.Exception.Message)"; exit 2
}
if (-not $settings) { Write-Host "There is no profile $SettingsProfile in config\settings.json."; exit 2 }
$identifier = $settings.identifier
$backendPort = ([Uri]$settings.authBaseUrl).Port
$origin = 'http://ovrin.localhost'
$installDir = Join-Path $env:LOCALAPPDATA 'Programs\Ovrin Console'
$profileDir = Join-Path $env:LOCALAPPDATA $identifier
$uninstallKey = "HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\$identifier"

# ---- the table ------------------------------------------------------------------------------
$results = New-Object System.Collections.Generic.List[object]
function Add-Check([string]$Name, [bool]$Ok, [string]$Detail = '') {
  $results.Add([pscustomobject]@{ Name = $Name; Ok = $Ok; Detail = $Detail })
  $mark = if ($Ok) { '  ok  ' } else { '  FAIL' }
  if ($Detail) { Write-Host "$mark $Name ($Detail)" } else { Write-Host "$mark $Name" }
}
function Wait-Until([scriptblock]$Condition, [int]$Seconds = 30) {
  $end = (Get-Date).AddSeconds($Seconds)
  while ((Get-Date) -lt $end) {
    if (& $Condition) { return $true }
    Start-Sleep -Milliseconds 250
  }
  return [bool](& $Condition)
}
function Test-Port([int]$Port) {
  $client = New-Object Net.Sockets.TcpClient
  try { $client.Connect('127.0.0.1', $Port); return $true } catch { return $false } finally { $client.Dispose() }
}
# Runs a native program with both of its output streams into LogFile and returns its exit
# status. Windows PowerShell 5.1 turns each line a native program writes to a redirected
# standard error into an error record, which $ErrorActionPreference = 'Stop' makes terminating:
# the first Node warning would end the run. PowerShell 7.4 and later may instead throw on a
# non-zero exit status. Neither happens here, in either version; the log keeps every line.
function Invoke-Native([string]$Program, [string[]]$Arguments, [string]$LogFile) {
  $ErrorActionPreference = 'Continue'
  $PSNativeCommandUseErrorActionPreference = $false
  & $Program @Arguments 2>&1 | ForEach-Object { "$_" } | Set-Content -Encoding UTF8 -Path $LogFile
  return $LASTEXITCODE
}
# Prints the result line and ends the run with its status (see the top of this file).
function Finish($Broken) {
  $failed = @($results | Where-Object { -not $_.Ok }).Count
  Write-Host ''
  Write-Host "$($results.Count - $failed) passed, $failed failed"
  $status = [int]($failed -gt 0)
  if ($Broken) {
    Write-Host "The run broke: $($Broken.Exception.Message)"
    Write-Host $Broken.InvocationInfo.PositionMessage
    $status = 3
  }
  if ($LogDir) { Stop-Transcript | Out-Null }
  exit $status
}

# ---- what the run needs ---------------------------------------------------------------------
$node = Get-Command node -ErrorAction SilentlyContinue
if (-not $node) { Write-Host 'Node.js is not on the PATH: install Node.js 20 or later (https://nodejs.org) and run this again.'; exit 2 }
if (-not (Test-Path (Join-Path $web 'node_modules\playwright-core'))) {
  Write-Host "The web project's packages are missing: run `"npm ci`" in $web once, then run this again."; exit 2
}
$setup = Get-ChildItem -Path $BuildDir -Filter 'Ovrin-Console-Setup-*.exe' -ErrorAction SilentlyContinue | Sort-Object LastWriteTime | Select-Object -Last 1
$demo = Join-Path $BuildDir 'ovrin-demo.exe'
if (-not $setup -or -not (Test-Path $demo) -or -not (Test-Path (Join-Path $BuildDir 'ovrin-demo.json'))) {
  Write-Host "Missing in ${BuildDir}: the installer, ovrin-demo.exe or ovrin-demo.json (make windows && make package-windows)."; exit 2
}
if (-not $Force -and ((Test-Path $installDir) -or (Test-Path $profileDir) -or (Test-Path $uninstallKey))) {
  Write-Host "The console is installed here already, or its profile $profileDir exists. This run uninstalls it and removes that profile with your sign-in; run it again with -Force to go ahead."; exit 2
}
if (Get-Process -Name 'ovrin-console' -ErrorAction SilentlyContinue) { Write-Host 'ovrin-console.exe is running: close it first.'; exit 2 }

$work = Join-Path ([IO.Path]::GetTempPath()) ("ovrin-smoke-" + [Guid]::NewGuid().ToString('N').Substring(0, 8))
New-Item -ItemType Directory -Path $work | Out-Null
if ($LogDir) {
  $LogDir = (New-Item -ItemType Directory -Force -Path $LogDir).FullName
  Start-Transcript -Path (Join-Path $LogDir 'smoke.log') | Out-Null
}

# From the install on, whatever happens (a failed check, an error, Ctrl-C) the console, the
# demo, the installed program and its profile go again in the finally block below.
$broken = $null
$demoProcess = $null
$console = $null
# The demo keeps its token secret in %LOCALAPPDATA%\ovrin-demo; one this run makes goes with it.
$demoState = Join-Path $env:LOCALAPPDATA 'ovrin-demo'
$demoStateExisted = Test-Path $demoState
$uninstaller = Join-Path $installDir 'uninstall.exe'
try {
  # ---- install --------------------------------------------------------------------------------
  $installer = Start-Process -FilePath $setup.FullName -ArgumentList '/S' -Wait -PassThru
  $exe = Join-Path $installDir 'ovrin-console.exe'
  Add-Check 'the installer installs silently for this user' ($installer.ExitCode -eq 0 -and (Test-Path $exe) -and (Test-Path (Join-Path $installDir 'WebView2Loader.dll')) -and (Test-Path $uninstallKey)) "status $($installer.ExitCode), $installDir"

  # ---- the demo back end and the console ------------------------------------------------------
  # The window's origin is not among the demo's defaults on Windows: allow it by name.
  $demoProcess = Start-Process -FilePath $demo -ArgumentList @('--port', $backendPort, '--allow-origin', $origin) -PassThru -WindowStyle Hidden `
    -RedirectStandardOutput (Join-Path $work 'demo.out') -RedirectStandardError (Join-Path $work 'demo.err')
  Add-Check 'ovrin-demo.exe answers on its port' (Wait-Until { Test-Port $backendPort } 20) "127.0.0.1:$backendPort"

  # The runtime reads this when the console creates its environment; the console itself reads no
  # variable. Only the console started here gets it.
  $env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS = "--remote-debugging-port=$DebugPort"
  try { $console = Start-Process -FilePath $exe -PassThru } finally { Remove-Item Env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS }
  $null = $console.Handle  # keeps the exit status readable after the process ends
  $runtime = $null
  $debugging = Wait-Until { try { $script:runtime = Invoke-RestMethod "http://127.0.0.1:$DebugPort/json/version" -TimeoutSec 2; $true } catch { $false } } 45
  Add-Check 'the console starts with the DevTools protocol on a loopback port' $debugging "127.0.0.1:$DebugPort"
  # The runtime that runs the window names itself there ("Edg/<version>"): which one this run proves.
  if ($runtime) { Write-Host "WebView2 runtime: $($runtime.Browser)" }

  if ($debugging) {
    $resultsFile = Join-Path $work 'results.json'
    $driverLog = Join-Path $work 'driver.log'
    Write-Host 'Driving the window (web\smoke\windows-smoke.mjs), about two minutes ...'
    $driverArgs = @((Join-Path $web 'smoke\windows-smoke.mjs'), '--cdp', "http://127.0.0.1:$DebugPort", '--origin', $origin,
      '--results', $resultsFile, '--window-helper', (Join-Path $PSScriptRoot 'window.ps1'), '--watch-port', '80')
    if ($LogDir) { $driverArgs += @('--screenshots', (Join-Path $LogDir 'screenshots')) }
    $driverStatus = Invoke-Native $node.Source $driverArgs $driverLog
    if (Test-Path $resultsFile) {
      foreach ($r in (Get-Content -Raw -Encoding UTF8 $resultsFile | ConvertFrom-Json)) { Add-Check $r.name ([bool]$r.ok) $r.detail }
    } else {
      Get-Content $driverLog | Select-Object -Last 20 | ForEach-Object { Write-Host "  node: $_" }
      Add-Check 'the window checks ran' $false "the driver wrote no results (status $driverStatus)"
    }
  }

  # ---- closing: exit status 0 -------------------------------------------------------------------
  if (-not $console.HasExited) { [void]$console.CloseMainWindow() }
  $closed = $console.WaitForExit(20000)
  Add-Check 'closing the window ends the console with status 0' ($closed -and $console.ExitCode -eq 0) $(if ($closed) { "status $($console.ExitCode)" } else { 'still running after 20 s' })
} catch {
  $broken = $_
} finally {
  if ($console -and -not $console.HasExited) { Stop-Process -Id $console.Id -Force -ErrorAction SilentlyContinue }
  if ($demoProcess -and -not $demoProcess.HasExited) { Stop-Process -Id $demoProcess.Id -Force -ErrorAction SilentlyContinue }
  if (-not $demoStateExisted) { Remove-Item -Recurse -Force $demoState -ErrorAction SilentlyContinue }

  # ---- uninstall: program, profile and entry gone -------------------------------------------------
  try {
    # The runtime's helper processes leave shortly after the window; the uninstaller retries
    # nothing in a silent run, so give them that moment.
    [void](Wait-Until { -not (Get-CimInstance Win32_Process -Filter "Name='msedgewebview2.exe'" | Where-Object { $_.CommandLine -like "*$identifier*" }) } 15)
    if (Test-Path $uninstaller) {
      # The uninstaller copies itself to the temporary folder and returns at once: wait for its work.
      Start-Process -FilePath $uninstaller -ArgumentList '/S' -Wait | Out-Null
      [void](Wait-Until { -not (Test-Path $uninstaller) -and -not (Test-Path $uninstallKey) } 60)
    }
    Add-Check 'the uninstaller removes the program' (-not (Test-Path $installDir)) $installDir
    Add-Check 'the uninstaller removes the web view profile with the sign-in' (-not (Test-Path $profileDir)) $profileDir
    $shortcut = [IO.Path]::Combine([Environment]::GetFolderPath('Programs'), 'Ovrin 运维控制台.lnk')
    Add-Check 'the uninstaller removes the Apps & Features entry and the shortcut' (-not (Test-Path $uninstallKey) -and -not (Test-Path $shortcut))
  } catch {
    if (-not $broken) { $broken = $_ }
  }
  if ($LogDir) { Copy-Item -Path (Join-Path $work '*') -Destination $LogDir -Recurse -Force -ErrorAction SilentlyContinue }
  Remove-Item -Recurse -Force $work -ErrorAction SilentlyContinue
}
Finish $broken

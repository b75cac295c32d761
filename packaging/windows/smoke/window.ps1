# Minimizes or restores the console's window (class OvrinConsoleWindow), as a user would with
# the title bar's button and the taskbar. Used by web/smoke/windows-smoke.mjs; exit status 0
# when the window was found and the action done.
param([Parameter(Mandatory = $true)][ValidateSet('minimize', 'restore')][string]$Action)
$ErrorActionPreference = 'Stop'
Add-Type -Namespace OvrinSmoke -Name User32 -MemberDefinition @'
[DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern IntPtr FindWindowW(string cls, string title);
[DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr window, int command);
[DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr window);
[DllImport("user32.dll")] public static extern bool IsIconic(IntPtr window);
[DllImport("user32.dll")] public static extern void keybd_event(byte key, byte scan, uint flags, UIntPtr extra);
'@
# Any title: FindWindowW wants a null pointer for that. PowerShell passes $null to a string
# parameter of a .NET method as "", which matches only a window with an empty title;
# [NullString]::Value is passed as a real null.
$window = [OvrinSmoke.User32]::FindWindowW('OvrinConsoleWindow', [NullString]::Value)
if ($window -eq [IntPtr]::Zero) { Write-Error 'no window of class OvrinConsoleWindow'; exit 1 }
if ($Action -eq 'minimize') {
  [void][OvrinSmoke.User32]::ShowWindow($window, 6)  # SW_MINIMIZE
  if (-not [OvrinSmoke.User32]::IsIconic($window)) { Write-Error 'the window did not minimize'; exit 1 }
} else {
  [void][OvrinSmoke.User32]::ShowWindow($window, 9)  # SW_RESTORE
  # Windows lets a background process bring a window to the front only after input; a tap of
  # Alt counts as such, as it does when the user clicks the taskbar button.
  [OvrinSmoke.User32]::keybd_event(0x12, 0, 0, [UIntPtr]::Zero)
  [OvrinSmoke.User32]::keybd_event(0x12, 0, 2, [UIntPtr]::Zero)
  [void][OvrinSmoke.User32]::SetForegroundWindow($window)
  if ([OvrinSmoke.User32]::IsIconic($window)) { Write-Error 'the window stayed minimized'; exit 1 }
}
exit 0

# Parses the smoke scripts with PowerShell's own parser and checks one rule the parser can see:
# a native program's output is redirected only inside Invoke-Native. Windows PowerShell 5.1
# turns each line a native program writes to a redirected standard error into an error record,
# terminating under $ErrorActionPreference = 'Stop', and PowerShell 7 no longer does: a run
# here cannot show that fault, so it is kept out by this rule.
# Prints "ok"/"FAIL" lines; exit status 1 when any check failed.
param([Parameter(Mandatory = $true, ValueFromRemainingArguments = $true)][string[]]$Path)
$ErrorActionPreference = 'Stop'
$failed = 0
function Report([bool]$Ok, [string]$What) {
  if ($Ok) { Write-Host "ok   $What" } else { Write-Host "FAIL $What"; $script:failed++ }
}
foreach ($file in $Path) {
  $name = Split-Path -Leaf $file
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseFile((Resolve-Path $file).Path, [ref]$tokens, [ref]$errors)
  Report ($errors.Count -eq 0) "$name parses under PowerShell $($PSVersionTable.PSVersion)"
  foreach ($e in $errors) { Write-Host "     line $($e.Extent.StartLineNumber): $($e.Message)" }

  $native = $ast.FindAll({
      param($node)
      if ($node -isnot [System.Management.Automation.Language.CommandAst] -or $node.Redirections.Count -eq 0) { return $false }
      if ($node.InvocationOperator -ne 'Unknown') { return $true }
      $command = $node.GetCommandName()
      return $command -and ($command -like '*.exe' -or (Get-Command $command -CommandType Application -ErrorAction SilentlyContinue))
    }, $true)
  $outside = @($native | Where-Object {
      $parent = $_.Parent
      while ($parent -and $parent -isnot [System.Management.Automation.Language.FunctionDefinitionAst]) { $parent = $parent.Parent }
      -not $parent -or $parent.Name -ne 'Invoke-Native'
    })
  Report ($outside.Count -eq 0) "${name}: a native program's output is redirected only through Invoke-Native"
  foreach ($c in $outside) { Write-Host "     line $($c.Extent.StartLineNumber): $($c.Extent.Text)" }
}
exit ([int]($failed -gt 0))

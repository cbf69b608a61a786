# powershell completion for @PROG@
# Load it into the current shell with:  @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    $program = $words[0]
    $request = @($words | Select-Object -Skip 1)
    if ($WordToComplete -eq '') {
        $request += ''
    } elseif ($request.Count -gt 0) {
        $request[-1] = $WordToComplete
    }
    # Before 7.3, PowerShell drops empty arguments on their way to a native program.
    if ($PSVersionTable.PSVersion -lt [version]'7.3') {
        $request = @($request | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    $out = @(& $program @REQUEST@ @request 2>$null)
    if ($out.Count -gt 0 -and $out[-1] -match '^:\d+$') {
        $out = @($out | Select-Object -SkipLast 1)
    }
    foreach ($line in $out) {
        if ($line -eq '') { continue }
        $name, $desc = $line -split "`t", 2
        if (-not $desc) { $desc = $name }
        # A name from the instance is inserted as one single-quoted word unless it is plainly
        # safe, so that nothing in it ($(...), ;, a splat) is ever run or expanded.
        $text = $name
        if ($name -notmatch '^[A-Za-z0-9_./:=+,-]+$') {
            $text = "'" + [System.Management.Automation.Language.CodeGeneration]::EscapeSingleQuotedStringContent($name) + "'"
        }
        [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $desc)
    }
}

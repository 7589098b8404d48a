#!/usr/bin/env bash
# Checks that Windows programs load no DLL but Windows' own: a player gets one
# .exe and nothing beside it (libstdc++, libgcc and winpthread linked in).
#   check-imports.sh OBJDUMP PROGRAM.exe...
set -euo pipefail
objdump=$1
shift
# Windows' own libraries that a Win32 program may load (lower case).
allowed='^(kernel32|user32|gdi32|msvcrt|ws2_32|shell32|advapi32|comctl32|comdlg32|ole32|oleaut32|msimg32|oleacc|uxtheme|dwmapi|windowscodecs|shlwapi|imm32|winmm|version|shcore|bcrypt|crypt32|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for program in "$@"; do
  [[ -f $program ]] || continue
  # The import table, and the names the delay-loaded imports (cmake/DelayImports.cmake)
  # load at their first call, which objdump does not list: every DLL name the
  # program holds as a string of its own.
  dlls=$({ "$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'
           strings -a "$program" | grep -i '^[a-z0-9_.-]*\.dll$' || true; } | sort -fu)
  while read -r dll; do
    if ! [[ ${dll,,} =~ $allowed ]]; then
      echo "FAIL: $(basename "$program") loads $dll, which Windows does not ship"
      status=1
    fi
  done <<<"$dlls"
  echo "$(basename "$program"): $(tr '\n' ' ' <<<"$dlls")"
done
exit "$status"

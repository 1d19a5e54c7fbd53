#!/usr/bin/env bash
# Installs Velmora's desktop entry and icon for the current user and makes
# Velmora the handler of its URL schemes, so the browser hands sign-in
# callbacks back to it: "velmora" and the redirect scheme of the Google OAuth
# client (the client id's labels in reverse order).
#
#   scripts/install-desktop-entry.sh VELMORA_BINARY [GOOGLE_CLIENT_ID]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:?usage: $0 VELMORA_BINARY [GOOGLE_CLIENT_ID]}
client_id=${2:-}
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps="$data/applications"
icons="$data/icons/hicolor/scalable/apps"

case "$binary" in
  /*) ;;
  *) binary="$(pwd)/$binary" ;;
esac
if [[ "$binary" == *$'\n'* || "$binary" == *$'\t'* ]]; then
  echo "install-desktop-entry: a program path with a line break or tab cannot be started from a desktop entry" >&2
  exit 1
fi

# The Exec value by the desktop-entry rules: a path with a reserved character
# is quoted, with " ` $ \ escaped inside the quotes; then, the value being a
# string, every backslash is doubled; a literal % is written %%.
exec_value() {
  local path=$1 quoted
  if [[ "$path" =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
    quoted=${path//\\/\\\\}
    quoted=${quoted//\"/\\\"}
    quoted=${quoted//\`/\\\`}
    quoted=${quoted//\$/\\\$}
    quoted="\"$quoted\""
  else
    quoted=$path
  fi
  quoted=${quoted//\\/\\\\}
  printf '%s' "${quoted//%/%%}"
}

schemes=(velmora)
if [ -n "$client_id" ]; then
  IFS=. read -ra labels <<<"$client_id"
  reversed=""
  for ((i = ${#labels[@]} - 1; i >= 0; i--)); do
    reversed+="${labels[i]}"
    [ "$i" -gt 0 ] && reversed+="."
  done
  if [[ "$reversed" =~ ^[A-Za-z][A-Za-z0-9.+-]*$ ]]; then
    schemes+=("$reversed")
  else
    echo "install-desktop-entry: \"$client_id\" does not give a URL scheme; Google sign-in callbacks will not reach Velmora" >&2
  fi
fi
mime=""
for scheme in "${schemes[@]}"; do
  mime+="x-scheme-handler/$scheme;"
done

mkdir -p "$apps" "$icons"
exec_line="Exec=$(exec_value "$binary") %u"
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf '%s\n' "$exec_line" ;;
    MimeType=*) printf 'MimeType=%s\n' "$mime" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$root/resources/velmora.desktop" >"$apps/velmora.desktop.new"
mv "$apps/velmora.desktop.new" "$apps/velmora.desktop"
cp "$root/resources/velmora.svg" "$icons/velmora.svg"

for scheme in "${schemes[@]}"; do
  xdg-mime default velmora.desktop "x-scheme-handler/$scheme"
done
update-desktop-database -q "$apps" 2>/dev/null || true
echo "install-desktop-entry: $apps/velmora.desktop handles ${schemes[*]}"

#!/usr/bin/env bash
# Installs the build into a scratch prefix the way `cmake --install` does for a person, then checks
# what the desktop needs of it: a valid entry and metadata, the icon at every size, and a program that
# starts through its bin/ link and finds its web-process extension.
set -euo pipefail
build=${1:?build folder}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

desktop-file-validate "$prefix/share/applications/com.tovelin.app.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/com.tovelin.app.metainfo.xml" >/dev/null
grep -q '^Icon=com.tovelin.app$' "$prefix/share/applications/com.tovelin.app.desktop"
for size in 16 32 48 64 128 256 512; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/com.tovelin.app.png"
  [[ -f $icon ]] || { echo "missing icon $icon"; exit 1; }
  [[ $(file -b "$icon") == *"$size x $size"* ]] || { echo "icon $icon is not ${size}x${size}: $(file -b "$icon")"; exit 1; }
done
[[ -f "$prefix/share/icons/hicolor/scalable/apps/com.tovelin.app.svg" ]]

program=$(readlink -f "$prefix/bin/tovelin")
[[ $program == "$prefix/lib/tovelin/tovelin" ]] || { echo "bin/tovelin points at $program"; exit 1; }
if [[ -d "$build/app/web-extensions" ]]; then
  ls "$prefix/lib/tovelin/web-extensions/"*.so >/dev/null
fi
[[ -x "$prefix/bin/tovelin-service" ]]

# The installed program answers a command through its link, with nothing of the build folder.
data=$(mktemp -d)
answer=$(printf '%s\n' '{"id":1,"cmd":"core_version"}' '{"id":2,"ctl":"quit"}' \
  | "$prefix/bin/tovelin" --headless --data-dir "$data" 2>/dev/null | grep '"id":1')
rm -rf "$data"
[[ $answer == *'"ok":"'[0-9]* ]] || { echo "installed program answered: $answer"; exit 1; }
echo "install check: passed"

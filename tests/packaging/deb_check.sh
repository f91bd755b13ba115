#!/usr/bin/env bash
# Builds the .deb from what is built, the way `cmake --build build --target deb` does, into a
# scratch folder, and checks it with lintian: a package Debian's own checker finds nothing wrong with.
set -euo pipefail
build=${1:?build folder}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/tovelin_*.deb)
status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
# Root is what CI runs as; lintian's note about it says nothing of the package.
report=$(grep -v '^running with root privileges' <<<"$report" || true)
if [[ $status -ne 0 || -n $report ]]; then
  echo "lintian found problems in the package:"
  echo "$report"
  exit 1
fi
# The whole listing first: `grep -q` stops reading at the first match, and dpkg-deb, killed by the
# broken pipe while it still writes, fails the pipeline now and then.
listing=$(dpkg-deb -c "$deb")
grep -q './usr/share/doc/tovelin/copyright$' <<<"$listing"
# SQLCipher is named once, at the version the databases are written with.
depends=$(dpkg-deb -f "$deb" Depends)
sqlcipher=$(tr ',' '\n' <<<"$depends" | grep -c 'libsqlcipher1' || true)
if [[ $sqlcipher -ne 1 ]] || ! grep -q 'libsqlcipher1 (>= 4.6)' <<<"$depends"; then
  echo "Depends should name libsqlcipher1 (>= 4.6) once: $depends"
  exit 1
fi
# libcurl is opened at run time, not linked, so only Depends brings it.
if ! tr ',' '\n' <<<"$depends" | grep -q '^ *libcurl4 '; then
  echo "Depends should name libcurl4: $depends"
  exit 1
fi
echo "deb check: passed"

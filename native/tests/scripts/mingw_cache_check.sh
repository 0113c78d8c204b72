#!/usr/bin/env bash
# The Windows tier's library cache: a cached prefix is used only when it is
# whole and self-contained. Builds small stand-in prefixes in a temp folder,
# one per case, and asks scripts/build-mingw-deps what it makes of each.
#   mingw_cache_check.sh REPO-ROOT
set -euo pipefail
deps="$1/scripts/build-mingw-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A prefix as a finished build leaves it.
make_prefix() {
  local p=$1 f
  mkdir -p "$p/bin" "$p/lib/wx/config" "$p/lib/pkgconfig"
  for f in lib/libbrotlidec.a lib/libbrotlicommon.a lib/libzstd.a lib/libbz2.a lib/libpng16.a \
           lib/libssl.a lib/libcrypto.a lib/libcurl.a lib/libarchive.a \
           include/wx-3.2/wx/msw/private/comptr.h include/curl/curl.h include/archive.h \
           include/openssl/ssl.h versions.txt; do
    mkdir -p "$(dirname "$p/$f")"
    : >"$p/$f"
  done
  printf '#!/bin/sh\nprefix=%s\n[ "$1" = --prefix ] && echo "$prefix"\n' "$p" >"$p/lib/wx/config/msw-3.2"
  cp "$p/lib/wx/config/msw-3.2" "$p/bin/wx-config"
  printf 'prefix=%s\nLibs: -L${prefix}/lib -lcurl\n' "$p" >"$p/lib/pkgconfig/libcurl.pc"
  ln -s libpng16.a "$p/lib/libpng.a"
  touch "$p/.complete"
}

failures=0
cases=0
# check NAME EXPECTED-OUTPUT SETUP-COMMANDS...
check() {
  local name=$1 want=$2 p="$work/$1" got
  shift 2
  cases=$((cases + 1))
  make_prefix "$p"
  (cd "$p" && eval "$*")
  got=$("$deps" --check-prefix "$p" 2>&1) || true
  if [ "$got" = "$want" ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name: expected \"$want\", got \"$got\""
    failures=$((failures + 1))
  fi
}

check whole "ok" true
check unfinished "not finished" rm .complete
check missing-library "lib/libcurl.a is missing" rm lib/libcurl.a
check wx-config-links-into-a-deleted-build "bin/wx-config links to an absolute path" \
  'rm bin/wx-config; ln -s /nonexistent/build.Ab12Cd/prefix/lib/wx/config/msw-3.2 bin/wx-config'
check wx-config-links-absolutely-into-the-prefix "bin/wx-config links to an absolute path" \
  'rm bin/wx-config; ln -s "$PWD/lib/wx/config/msw-3.2" bin/wx-config'
check dangling-relative-link "lib/libpng.a links to nothing" 'rm lib/libpng.a; ln -s gone.a lib/libpng.a'
check wx-config-of-another-prefix "bin/wx-config does not name this prefix" \
  'sed -i "s|^prefix=.*|prefix=/somewhere/else|" bin/wx-config'
check pkg-config-names-the-build-folder "a build setting still names the folder it was built in" \
  'sed -i "s|^Libs: .*|Libs: -L/root/.cache/velmora-mingw/build.Xy34Zw/prefix/lib -lcurl|" lib/pkgconfig/libcurl.pc'
check not-there "not finished" 'rm -rf "$PWD"'

echo "mingw cache check: $cases cases, $failures failed"
[ "$failures" -eq 0 ]

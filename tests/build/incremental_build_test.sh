#!/usr/bin/env bash
# `scripts/build` builds a part only when its inputs changed. Run on a copy of
# the checkout in build/build-test/ (kept between runs, so that only its
# first run builds the asset sets' C++ from nothing), building the asset set
# targets alone: the rest of the C++ build is CMake's own dependency logic.
#
# Cases: nothing changed (a page source only touched, too): nothing is built;
# a page source changed without changing the page's output: the page is
# built, the asset sets are not; a page source changed that reaches the
# output: the page and both asset sets are built, and the change is in them.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
copy="$root/build/build-test/tree"
targets=(zorvin_shipped_assets zorvin_testflavour_assets)
probe_file=web/src/main.tsx

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# The checkout's files (tracked, and new ones not ignored) into the copy;
# a file whose bytes are the same keeps its time, as an untouched file does.
refresh_copy() {
  mkdir -p "$copy"
  local file
  while IFS= read -r -d '' file; do
    [ -f "$root/$file" ] || continue
    if ! cmp -s "$root/$file" "$copy/$file"; then
      mkdir -p "$(dirname "$copy/$file")"
      cp "$root/$file" "$copy/$file"
    fi
  done < <(cd "$root" && git ls-files -z -co --exclude-standard)
  # The page's packages are the checkout's own (their lock stamp included).
  [ -e "$copy/web/node_modules" ] || ln -s "$root/web/node_modules" "$copy/web/node_modules"
}

# build LOG: one build of the copy; its output goes to LOG.
build() {
  if ! (cd "$copy" && ./scripts/build "${targets[@]}") >"$1" 2>&1; then
    cat "$1"
    fail "the build failed"
    return 1
  fi
}

# expect_built LOG PAGES ASSET_SETS WHAT: the build that wrote LOG built
# that many flavours of the page and generated that many asset sets, and
# compiled nothing when it generated none.
expect_built() {
  local log=$1 pages=$2 assets=$3 what=$4 p a c
  p=$(grep -c '^build: the page' "$log")
  a=$(grep -c 'Generating the asset set' "$log")
  c=$(grep -cE 'Building CXX|Linking CXX' "$log")
  if [ "$p" -eq "$pages" ] && [ "$a" -eq "$assets" ] && { [ "$assets" -gt 0 ] || [ "$c" -eq 0 ]; }; then
    pass "$what"
  else
    fail "$what: $p page builds, $a asset sets, $c C++ steps:"
    cat "$log"
  fi
}

logs="$root/build/build-test"
if ! command -v git >/dev/null || ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  echo "FAIL: not a git checkout"
  exit 1
fi
refresh_copy
build "$logs/warm.log" || exit 1

# --- nothing changed, or a page source only touched
touch "$copy/$probe_file"
build "$logs/unchanged.log" || exit 1
expect_built "$logs/unchanged.log" 0 0 "nothing changed: nothing is built"

# --- a change that does not reach the page's output (a comment)
echo "// $(date +%s%N)" >>"$copy/$probe_file"
build "$logs/comment.log" || exit 1
expect_built "$logs/comment.log" 2 0 "a change the page's output does not show: the page is built, the asset sets are not"

# --- a change that reaches the page's output
probe="build-probe-$(date +%s%N)"
echo "(globalThis as Record<string, unknown>).__zorvinBuildProbe = \"$probe\";" >>"$copy/$probe_file"
build "$logs/changed.log" || exit 1
expect_built "$logs/changed.log" 2 2 "a changed page source: the page and both asset sets are built"
for out in out out-testflavour; do
  if grep -rqF "$probe" "$copy/$out/assets"; then
    pass "the change is in $out/"
  else
    fail "the change is not in $out/"
  fi
done
for target in "${targets[@]}"; do
  generated="$copy/build/generated/$target/asset_set.cpp"
  if [ "$generated" -nt "$logs/comment.log" ]; then
    pass "$target was generated again"
  else
    fail "$target is older than the change"
  fi
done

build "$logs/again.log" || exit 1
expect_built "$logs/again.log" 0 0 "built once: the next build builds nothing"

echo "build test: $failures failed"
[ "$failures" -eq 0 ]

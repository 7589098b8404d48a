#!/usr/bin/env bash
# `make run` on a machine where only the running packages are (tools/setup
# without "test"): the tree configures without GoogleTest, Google Benchmark and
# xcb's headers, and `make run` builds the game and the score service alone, no
# test or benchmark.
# Usage: run_builds_the_game_alone.sh SOURCE-DIR
set -u
source_dir=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/expect.sh
source "$(dirname "$(readlink -f "$0")")/../support/expect.sh"

# What `make run` does to a new tree, with the test packages as good as missing.
run_commands=$(make -s -n -C "$source_dir" run BUILD="$work/tree" JOBS=1 | grep -v 'tools/setup')
configure=$(grep -- '-DDUPLORA_TESTS=OFF' <<<"$run_commands" | sed 's/^@*test -f [^|]*|| //')
expect "make run configures without the tests" "$([[ -n "$configure" ]] && echo yes)" "yes"
(cd "$source_dir" && eval "$configure -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON") >"$work/configure.log" 2>&1
expect "configuring without the test packages" "$?" "0"
[[ $failed -gt 0 ]] && cat "$work/configure.log"

build=$(grep -- '--build' <<<"$run_commands")
expect "make run builds the game and the score service" "$(grep -o -- '--target .*' <<<"$build")" \
  "--target duplora duplora-scores"
# Everything that building them would compile or link: none of it a test.
steps=$(ninja -C "$work/tree" -n duplora duplora-scores 2>/dev/null | grep -c -e '/tests/' -e '/bench/' -e 'gtest')
expect "building the game and the service touches no test or benchmark" "$steps" "0"

summary

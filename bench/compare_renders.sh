#!/bin/bash
# Renders the cases of render_cases.cpp with an older commit and with this tree, and compares
# them sample by sample. Usage: bench/compare_renders.sh <old commit> [tolerance dB] [build dir]
# The old tree is built in a temporary worktree with this tree's render_cases.cpp.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?old commit}
tolerance=${2:-0}
build=${3:-$here/build}
work=$(mktemp -d)
trap 'git -C "$here" worktree remove --force "$work/tree" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git -C "$here" worktree add --detach "$work/tree" "$old" >/dev/null
cp "$here/bench/render_cases.cpp" "$work/tree/bench/"
grep -q render_cases "$work/tree/bench/CMakeLists.txt" || printf '\nadd_executable(render_cases render_cases.cpp)\ntarget_link_libraries(render_cases PRIVATE morvane2_host)\n' >> "$work/tree/bench/CMakeLists.txt"
cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/build" --target render_cases -j4 >/dev/null
cmake --build "$build" --target render_cases -j4 >/dev/null
mkdir -p "$work/old" "$work/new"
"$work/build/bench/render_cases" render "$work/old" >/dev/null
"$build/bench/render_cases" render "$work/new" >/dev/null
"$build/bench/render_cases" compare "$work/old" "$work/new" "$tolerance"

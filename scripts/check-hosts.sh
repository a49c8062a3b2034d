#!/usr/bin/env bash
# Loads the built VST3 and VST2 modules, and the same modules installed into a scratch prefix
# (cmake --install), in Ardour's own plug-in scanners (Debian's ardour package), a check that
# nobody on this project wrote. Installs ardour when it is missing.
# The scanners run on an X server of their own (xvfb-run), so that the modules offer their
# editor; the VST2 scanner is also run without a display, where no editor may be offered.
#   scripts/check-hosts.sh [BUILD_DIR]    (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

if ! dpkg-query -W -f='${Status}' ardour 2>/dev/null | grep -q 'install ok installed'; then
  echo "check-hosts: installing ardour"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends ardour
fi

scanners=$(dirname "$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | head -n1)")
[ -x "$scanners/ardour-vst3-scanner" ] && [ -x "$scanners/ardour-vst-scanner" ] || {
  echo "check-hosts: Ardour's scanners not found" >&2; exit 1; }

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target morvane2_vst3 morvane2_vst2 morvane2-render >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installed files too, as a user's "cmake --install" lays them out.
cmake --install "$dir" --prefix "$work/prefix" >/dev/null
export LD_LIBRARY_PATH="$scanners${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export HOME="$work"   # the scanners write their caches below it

fail=0
check() { # name, pattern, output
  if grep -q -- "$2" <<<"$3"; then echo "  ok: $1"; else echo "  FAILED: $1 (no '$2')"; fail=1; fi
}

scan() { # VST3 bundle, VST2 module
  local bundle=$1 vst2=$2 out
  echo "== ardour-vst3-scanner $bundle"
  out=$(timeout 120 xvfb-run -a "$scanners/ardour-vst3-scanner" -f -v "$bundle" 2>&1) || { echo "$out"; echo "check-hosts: VST3 scanner failed" >&2; exit 1; }
  echo "$out"
  check "VST3 class found" "Found Plugin: Morvane2" "$out"
  check "VST3 class identifier" 'uid="F2AEE70D00DE4F4E484D534C484D3631"' "$out"
  check "VST3 category" 'category="Fx|Dynamics"' "$out"
  check "VST3 buses" 'n_inputs="2" n_outputs="2" n_aux_inputs="2"' "$out"

  echo "== ardour-vst-scanner $vst2"
  out=$(timeout 120 xvfb-run -a "$scanners/ardour-vst-scanner" -f -v "$vst2" 2>&1) || { echo "$out"; echo "check-hosts: VST2 scanner failed" >&2; exit 1; }
  echo "$out"
  check "VST2 plug-in found" "Found Plugin: .* Morvane2" "$out"
  check "VST2 unique identifier HM61" 'id="1213019697"' "$out"
  check "VST2 vendor" 'creator="Halvenmark"' "$out"
  check "VST2 editor offered with a display" 'has_editor="1"' "$out"

  echo "== ardour-vst-scanner $vst2 (no display)"
  out=$(env -u DISPLAY timeout 120 "$scanners/ardour-vst-scanner" -f -v "$vst2" 2>&1) || { echo "$out"; echo "check-hosts: VST2 scanner failed without a display" >&2; exit 1; }
  check "VST2 loads without a display" "Found Plugin: .* Morvane2" "$out"
  check "VST2 offers no editor without a display" 'has_editor="0"' "$out"
}

scan "$dir/Morvane2.vst3" "$dir/vst2/Morvane2.so"
scan "$work/prefix/lib/vst3/Morvane2.vst3" "$work/prefix/lib/lxvst/Morvane2.so"

[ $fail -eq 0 ] && echo "check-hosts: both modules pass Ardour's scanners" || { echo "check-hosts: FAILED" >&2; exit 1; }

#!/usr/bin/env bash
# The layering of README.md's Layout table, checked over the #include lines: each folder may
# include itself and the folders of its row below, nothing else of this tree. Run by .ci/run.
# tests/ and bench/ are left out: they use whatever they test.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder             may include (besides itself; "-" for nothing)
table='
dsp                  -
platform/core        -
platform/os          -
platform/graphics    platform/core platform/os
platform/vst3        platform/core platform/graphics
platform/vst2        platform/core platform/graphics
platform/aax         platform/core platform/graphics
plugin               dsp platform/core platform/os
editor               plugin dsp platform/core platform/os platform/graphics resources
resources            -
formats/vst3         plugin editor resources platform/vst3
formats/vst2         plugin editor resources platform/vst2
formats/aax          plugin editor resources platform/aax
host                 plugin editor platform/core platform/os platform/graphics platform/vst3 platform/vst2 platform/aax
'
# The generated identity header (from plugin/identity.h.in) belongs to plugin/.

folders=$(awk 'NF { print $1 }' <<<"$table" | cut -d/ -f1 | sort -u)
# shellcheck disable=SC2086
grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' $folders \
    --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.in' |
  awk -v table="$table" '
    BEGIN {
      n = split(table, rows, "\n")
      for (i = 1; i <= n; ++i) {
        if (split(rows[i], f, " ") < 2) continue
        known[f[1]] = 1
        for (j = 2; j in f; ++j) if (f[j] != "-") allowed[f[1], f[j]] = 1
      }
      split("dsp platform plugin editor resources formats host tests bench morvane2", p, " ")
      for (i in p) project[p[i]] = 1
      bad = 0
    }
    # The folder of a path inside the tree: its first two parts when the table names them, else its first.
    function layer(path,   c) {
      split(path, c, "/")
      if ((c[1] "/" c[2]) in known) return c[1] "/" c[2]
      if (c[1] == "morvane2") return "plugin"
      if (c[1] == "platform" || c[1] == "formats") return c[1] "/" c[2]
      return c[1]
    }
    # "a/b/../c" becomes "a/c".
    function normal(path,   c, out, k, i, m) {
      m = split(path, c, "/"); k = 0
      for (i = 1; i <= m; ++i) {
        if (c[i] == "." || c[i] == "") continue
        if (c[i] == "..") { if (k > 0) --k; continue }
        out[++k] = c[i]
      }
      path = ""
      for (i = 1; i <= k; ++i) path = path (i > 1 ? "/" : "") out[i]
      return path
    }
    {
      file = $0; sub(/:.*/, "", file)
      line = $0; sub(/^[^:]*:[^:]*:/, "", line)
      inc = line; sub(/^[^<"]*[<"]/, "", inc); sub(/[>"].*$/, "", inc)
      if (inc ~ /^\.\.?\//) { dir = file; sub(/\/[^\/]*$/, "", dir); inc = normal(dir "/" inc) }
      split(inc, c, "/")
      if (!(c[1] in project) || index(inc, "/") == 0) next   # a system header or one beside the file
      from = layer(file); to = layer(inc)
      if (from == to || (from, to) in allowed) next
      printf "%s: includes %s (%s may not use %s)\n", substr($0, 1, index($0, line) - 2), inc, from, to
      bad = 1
    }
    END { exit bad }
  ' || { echo "check-layers: an include crosses the layering of README.md's Layout table" >&2; exit 1; }
echo "check-layers: every include keeps to the layering"

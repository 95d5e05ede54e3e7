#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws how Orva's own targets link one another, and checks that every arrow points down:
#
#   tools/, desktop/  ->  settings/  ->  engine/  ->  platform/
#
# A target belongs to the folder whose CMakeLists.txt adds it. Targets of tools/ and
# desktop/ may link targets of their own folder, settings/, engine/ and platform/; the
# settings library the engine and the platform; the engine the platform; the platform
# nothing of ours. tests/, bench/ and fuzz/ may link anything, and nothing else may link
# them (the test-support libraries included). Libraries that are not ours (Qt,
# libntfs-3g, ...) and the warning flags' interface target are left out.
#
#   scripts/link-graph.sh [OUT.dot]
#
# Configures a scratch tree with `cmake --graphviz` (nothing is built), writes the graph of
# Orva's targets to OUT.dot (build/link-graph.dot by default), prints its edges, and
# exits 1 naming every edge that points the wrong way. Extra CMake arguments can be
# given in $ORVA_GRAPH_CMAKE_ARGS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/link-graph.dot}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck disable=SC2086
cmake -S "$root" -B "$scratch/tree" --graphviz="$scratch/graph/orva.dot" ${ORVA_GRAPH_CMAKE_ARGS:-} >/dev/null

# "target folder" for every target our CMakeLists.txt files add.
(cd "$root" && find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*' -print0 |
  xargs -0 awk '
    { line = $0 }
    match(line, /add_(library|executable)\([ ]*[A-Za-z0-9_.+-]+/) {
      name = substr(line, RSTART, RLENGTH)
      sub(/^add_(library|executable)\([ ]*/, "", name)
      folder = FILENAME
      sub(/^\.\//, "", folder)
      sub(/\/?CMakeLists\.txt$/, "", folder)
      print name, (folder == "" ? "." : folder)
    }') >"$scratch/folders"

mkdir -p "$(dirname "$out")"
# The edges of the graph carry "// from -> to" comments.
awk -v out="$out" '
  function layer(folder) {
    if (folder ~ /^(tests|bench|fuzz)(\/|$)/) return "test"
    split(folder, parts, "/")
    return parts[1]
  }
  function allowed(from, to) {
    if (from == "test" || from == to) return 1
    if (to == "test") return 0
    if (from == "tools" || from == "desktop") return to == "settings" || to == "engine" || to == "platform"
    if (from == "settings") return to == "engine" || to == "platform"
    if (from == "engine") return to == "platform"
    return 0
  }
  FNR == NR { folder[$1] = $2; next }
  /\/\/ .* -> / {
    edge = $0
    sub(/.*\/\/ /, "", edge)
    split(edge, ends, / -> /)
    from = ends[1]; to = ends[2]
    if (!(from in folder) || !(to in folder) || from == to || to == "orva_warnings" || seen[from, to]++) next
    print "  \"" from "\" -> \"" to "\";" >> (out ".edges")
    printf "%-26s %-10s -> %-26s %s\n", from, layer(folder[from]), to, layer(folder[to])
    if (!allowed(layer(folder[from]), layer(folder[to]))) {
      printf "link-graph: %s (%s) links %s (%s): the arrow points the wrong way\n", from, folder[from], to, folder[to] > "/dev/stderr"
      bad = 1
    }
  }
  END { exit bad }
' "$scratch/folders" "$scratch/graph/orva.dot" | sort -b -k2,2 -k1,1 && status=0 || status=$?

{
  echo "digraph Orva {"
  sort -u "$out.edges" 2>/dev/null || true
  echo "}"
} >"$out"
rm -f "$out.edges"
echo "link-graph: $out" >&2
exit "$status"

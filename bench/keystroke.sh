#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Keystroke to count in the desktop program: types the benchmark keywords into
# OrvaDesktop's keyword box and measures, for every keystroke, the time from its key event
# to the status bar's count of the text it made (the program's own trace, ORVA_TRACE_KEYS;
# see desktop/search/KeyTrace.h).
#
#   bench/keystroke.sh [--small] [--runs N] [--delay MS] [--bin DIR] [--image SIZE=IMAGE]...
#   bench/keystroke.sh --scripted SIZE [--runs N] [--delay MS] [--bin DIR]
#
#   --small         only the 100,000-entry volume; default: 100,000 and 1,000,000
#   --runs N        times each keyword is typed (default 3)
#   --delay MS      pause between keystrokes (default 150: a fast typist; a shorter pause
#                   makes the page skip texts typed while a query runs)
#   --bin DIR       the programs (OrvaDesktop, orva-drive, orva-bench); default: builds a
#                   Release tree in build-bench/
#   --image SIZE=IMAGE  the volume of SIZE entries; default: the cached volumes of
#                   bench/run.sh (${XDG_CACHE_HOME:-~/.cache}/orva-bench)
#   --scripted SIZE the generator's SIZE entries served from memory instead of an image
#                   (orva-bench-desktop: OrvaDesktop on a scripted volume, bench builds
#                   only; for sizes whose image would take hours to make, 10000000). Its
#                   rows have no size or date to read, so a row costs less to fetch than
#                   on an image. Its packed records are the cache file of bench/run.sh
#                   --large (made on the first run, minutes at 10000000; read back in
#                   seconds)
#   --samples FILE  also append every keystroke to FILE: SIZE, KIND, then its trace line
#                   ("key", MS, COUNT or superseded, BEFORE, QUERY, AFTER, KEYWORD)
#
# For each volume: attaches the image under K: in a drive map of its own (the caller's is
# left alone), writes an OrvaDesktop.ini listing only it (with --scripted: starts
# orva-bench-desktop, which writes its own), starts OrvaDesktop on a private
# Xvfb display (at nice 10, as the suite runs Orva's other measurements), waits for the
# index and its first count, clicks into the keyword box where the trace says it is, then
# types each keyword of `orva-bench keywords` character by character with xdotool (ASCII,
# accented, Chinese, absent) and clears the box after each (Ctrl+A, BackSpace: the empty
# text, every entry); then types them all again while `yes` keeps one processor busy at the
# program's priority (the kinds named "..., one processor busy").
# The keyword box must have received exactly what was typed, or the run fails.
#
# Output on stdout: results rows as bench/run.sh collects them (bench/report.awk), one per
# keyword kind: SIZE, "keys", LABEL, NOTE (keystrokes answered, how many the page skipped,
# and the median of each part of an answered keystroke: from its key event to the Query
# call, in it, from its return to the status bar), the seconds of every answered
# keystroke. A summary goes to stderr.
# Exit 0 when every volume was measured, 2 otherwise.
set -euo pipefail
export LC_ALL=C.UTF-8

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=(100000 1000000)
runs=3
delay=150
bin=""
scripted=""
samples_copy=""
declare -A images=()
while [ $# -gt 0 ]; do
  case $1 in
    --small) sizes=(100000) ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --delay) delay=${2:?--delay needs milliseconds}; shift ;;
    --bin) bin=${2:?--bin needs a folder}; shift ;;
    --samples) samples_copy=${2:?--samples needs a file}; shift ;;
    --scripted)
      scripted=${2:?--scripted needs a number of entries}; shift
      [[ $scripted =~ ^[1-9][0-9]*$ ]] || { echo "keystroke.sh: --scripted wants a number of entries" >&2; exit 2; }
      ;;
    --image)
      spec=${2:?--image needs SIZE=IMAGE}; shift
      [[ $spec == *=* ]] || { echo "keystroke.sh: --image wants SIZE=IMAGE" >&2; exit 2; }
      images[${spec%%=*}]=${spec#*=}
      ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "keystroke.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "keystroke.sh: --runs wants a positive number" >&2; exit 2; }
[[ $delay =~ ^[0-9]+$ ]] || { echo "keystroke.sh: --delay wants milliseconds" >&2; exit 2; }
if [ ${#images[@]} -gt 0 ]; then sizes=("${!images[@]}"); fi
if [ -n "$scripted" ]; then sizes=("$scripted"); fi
pause=$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')

say() { echo "keystroke: $*" >&2; }

if [ -z "$bin" ]; then
  "$root/scripts/setup.sh"
  say "building (Release) in $root/build-bench"
  ORVA_BUILD_DIR=$root/build-bench ORVA_BUILD_TYPE=Release nice -n 10 "$root/scripts/build.sh" \
    -DORVA_BUILD_DESKTOP=ON -DORVA_BUILD_TESTS=OFF >/dev/null
  bin=$root/build-bench/bin
fi
bin=$(cd "$bin" && pwd)
programs=(OrvaDesktop orva-drive orva-bench)
[ -z "$scripted" ] || programs+=(orva-bench-desktop)
for program in "${programs[@]}"; do
  [ -x "$bin/$program" ] || { say "no $bin/$program (build with the desktop program)"; exit 2; }
done
for tool in Xvfb xdotool xmodmap; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup.sh installs it)"; exit 2; }
done

. "$root/bench/cache-keys.sh"
if [ -n "$scripted" ]; then mkdir -p "$cache"; fi
for size in "${sizes[@]}"; do
  [ -z "$scripted" ] || break
  [ -n "${images[$size]:-}" ] || images[$size]=$cache/$size-$generator/volume.img
  [ -s "${images[$size]}" ] || { say "no volume ${images[$size]} (bench/run.sh makes it)"; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orva-keys.XXXXXX")
xvfb_pid="" desktop_pid="" busy_pid=""
stop() { # PID: ends a process this script started
  [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null
  return 0
}
cleanup() {
  stop "$busy_pid"
  stop "$desktop_pid"
  stop "$xvfb_pid"
  XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state "$bin/orva-drive" detach K: >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# label<TAB>text, as orva-bench queries them; the kind is the label up to its first comma
# or parenthesis ("ASCII", "accented", "Chinese", "absent", "empty").
keywords=()
while IFS= read -r line; do keywords+=("$line"); done < <("$bin/orva-bench" keywords)

trace=$work/keys.trace
key_lines() { grep -c '^key	' "$trace" 2>/dev/null || true; }

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds; fails after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    kill -0 "$desktop_pid" 2>/dev/null || { say "OrvaDesktop ended early"; return 1; }
    sleep 0.02
  done
}
# The index is ready once the end-of-build text is followed by a count.
index_ready() { awk -F'\t' '$1 == "status" && ready && /共有符合的项目/ { found = 1 } $1 == "status" && /初始化完成/ { ready = 1 } END { exit !found }' "$trace" 2>/dev/null; }
# The keystroke that made TEXT has its line, after the first SKIP key lines.
answered() { awk -F'\t' -v skip="$2" -v text="$1" '$1 == "key" && ++n > skip && $7 == text { found = 1 } END { exit !found }' "$trace"; }

# Every character of the keywords that the display's keyboard lacks gets a spare key of its
# own before the program starts, on both levels: a key with a letter on its first level
# alone would type it in lower case whatever the letter. The server runs with -noreset:
# otherwise it would reset, and forget the keys, whenever its last client leaves. Left to itself, xdotool binds such
# a character to a spare key only while typing it and takes the binding back at once: a
# program that reads the changed keyboard map late (on a busy machine) reads it after the
# binding is gone, and the character never arrives.
bind_keys() {
  local -A missing=()
  local entry text i c
  for entry in "${keywords[@]}"; do
    text=${entry#*$'\t'}
    for ((i = 0; i < ${#text}; i++)); do
      c=${text:i:1}
      [[ $c == [[:ascii:]] ]] || missing[$c]=1
    done
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # xmodmap -pke: "keycode  N = KEYSYM ...", nothing after "=" for a spare key.
  local spare=() bindings=() n=0
  mapfile -t spare < <(xmodmap -pke | awk '$1 == "keycode" && NF == 3 && $2 > 8 { print $2 }')
  for c in "${!missing[@]}"; do
    [ $n -lt ${#spare[@]} ] || { say "no spare key left for $c"; return 1; }
    bindings+=(-e "keycode ${spare[n]} = $(printf 'U%04X U%04X' "'$c" "'$c")")
    n=$((n + 1))
  done
  xmodmap "${bindings[@]}"
}

# attach_volume IMAGE: attaches IMAGE under K: and writes an OrvaDesktop.ini listing it.
attach_volume() {
  "$bin/orva-drive" detach K: >/dev/null 2>&1 || true
  "$bin/orva-drive" attach K: "$1" >/dev/null
  # orva-drive list: letter, type, file system, serial, size (a number and a unit), readable,
  # volume name, ...
  local serial name
  read -r serial name < <("$bin/orva-drive" list | awk '$1 == "K:" { print $4, $8 }')
  [ -n "$name" ] || { say "K: is not in orva-drive list"; return 1; }
  printf '[Orva]\nVolumeCount=1\n[VOLUME_1]\nVolumeRootPath=%s\nSerialNumber=0x%s\nUsnMaximumSize=8388608\nUsnAllocationDelta=1048576\nInitHash=0x000186A0\nMonitorChanges=1\n' \
    "$name" "${serial/-/}" >"$work/desk/OrvaDesktop.ini"
  cat "$1" >/dev/null # warm page cache, as for the other measurements
}

start_desktop() { # IMAGE, or empty with --scripted
  mkdir -p "$work/desk"
  rm -f "$trace" "$work/desk/OrvaDesktop.ini" "$work/desk/Perf.log"
  export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
  # The scripted volume's program writes its own OrvaDesktop.ini.
  local program=("$bin/orva-bench-desktop" "$scripted" --cache "$cache/scripted-$scripted-$scripted_key.records")
  if [ -z "$scripted" ]; then
    attach_volume "$1" || return 1
    program=("$bin/OrvaDesktop")
  fi

  if [ -z "$xvfb_pid" ]; then
    exec 3>"$work/display"
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    wait_for_display() { [ -s "$work/display" ]; }
    local deadline=$((SECONDS + 20))
    until wait_for_display; do
      [ $SECONDS -lt $deadline ] || { say "Xvfb did not start: $(cat "$work/xvfb.log")"; return 1; }
      sleep 0.05
    done
    export DISPLAY=:$(cat "$work/display")
    bind_keys || return 1
  fi
  (cd "$work/desk" && ORVA_TRACE_KEYS=$trace QT_QPA_PLATFORM=xcb exec nice -n 10 "${program[@]}") \
    >"$work/desktop.log" 2>&1 &
  desktop_pid=$!
  # The scripted volume's names are generated first unless cached: ten million take
  # minutes more.
  local build_wait=600
  [ -z "$scripted" ] || build_wait=1800
  wait_for "$build_wait" index_ready || { say "the index did not get ready: $(tail -n 5 "$work/desktop.log")"; return 1; }
  # Keystrokes go to the focused widget: a click into the keyword box, where the trace
  # says it is, puts the focus there.
  local x y width height
  read -r x y width height < <(awk -F'\t' '$1 == "box" { print $3, $4, $5, $6; exit }' "$trace")
  [ -n "$height" ] || { say "the trace does not say where the keyword box is"; return 1; }
  xdotool mousemove --sync $((x + width / 2)) $((y + height / 2)) click 1
}

# type_and_wait TEXT: types TEXT (or, when empty, clears the box) and waits for the line of
# its last keystroke. Echoes the new key lines.
type_and_wait() {
  local text=$1 before
  before=$(key_lines)
  if [ -n "$text" ]; then
    local i c
    for ((i = 0; i < ${#text}; i++)); do
      c=${text:i:1}
      [ "$i" = 0 ] || sleep "$pause"
      xdotool type -- "$c"
    done
  else
    xdotool key --delay "$delay" ctrl+a BackSpace
  fi
  if ! wait_for 60 answered "$text" "$before"; then
    say "the keyword box did not get \"$text\"; it got: $(awk -F'\t' -v skip="$before" '$1 == "key" && ++n > skip { printf "\"%s\" ", $7 }' "$trace")"
    return 1
  fi
  awk -F'\t' -v skip="$before" '$1 == "key" && ++n > skip' "$trace"
}

# type_keywords SUFFIX: types every keyword $runs times, appending its key lines to
# $samples, each kind named with SUFFIX.
type_keywords() {
  local entry label text kind
  for ((run = 0; run < runs; run++)); do
    for entry in "${keywords[@]}"; do
      label=${entry%%$'\t'*} text=${entry#*$'\t'}
      [ -n "$text" ] || continue # the empty text comes from clearing the box
      kind=${label%%[,(]*} kind=${kind% }
      type_and_wait "$text" | sed "s/^/$kind$1\t/" >>"$samples" || return 1
      type_and_wait "" | sed "s/^/empty (clearing the box)$1\t/" >>"$samples" || return 1
    done
  done
}

measure_volume() { # SIZE IMAGE
  local size=$1
  samples=$work/samples
  : >"$samples"
  start_desktop "$2" || return 1
  say "$size entries: typing ${#keywords[@]} keywords $runs times, ${delay} ms between keys"
  type_keywords "" || return 1
  # Then again beside a process that keeps one processor busy, at the program's priority.
  say "$size entries: again, with one processor kept busy"
  nice -n 10 yes >/dev/null &
  busy_pid=$!
  type_keywords ", one processor busy" || return 1
  stop "$busy_pid"; busy_pid=""
  stop "$desktop_pid"; desktop_pid=""
  [ -z "$samples_copy" ] || sed "s/^/$size\t/" "$samples" >>"$samples_copy"
  # samples: KIND, "key", MS, COUNT or superseded, BEFORE, QUERY, AFTER, KEYWORD
  awk -F'\t' -v size="$size" '
    function median(list,    v, n, i, j, t) {
      n = split(list, v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { if (!($1 in order)) { order[$1] = ++kinds; name[kinds] = $1 } }
    $4 == "superseded" { skipped[$1]++; next }
    {
      n[$1]++; seconds[$1] = seconds[$1] (seconds[$1] == "" ? "" : " ") sprintf("%.6f", $3 / 1000)
      before[$1] = before[$1] " " $5; query[$1] = query[$1] " " $6; after[$1] = after[$1] " " $7
    }
    END {
      for (k = 1; k <= kinds; k++) {
        kind = name[k]
        printf "%s\tkeys\tkeystroke to count, %s\t%d keystrokes%s; medians %.1f ms to the query, %.1f ms in it, %.1f ms to the status bar\t%s\t\n",
          size, kind, n[kind], skipped[kind] ? ", " skipped[kind] " skipped" : "",
          median(before[kind]), median(query[kind]), median(after[kind]), seconds[kind]
      }
    }' "$samples"
}

failed=0
for size in "${sizes[@]}"; do
  rows=$work/rows
  if measure_volume "$size" "${images[$size]:-}" >"$rows"; then
    cat "$rows"
    awk -F'\t' '{
      n = split($5, v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      printf "keystroke: %s entries, %s: median %.1f ms, max %.1f ms (%s)\n", $1, substr($3, 21),
        1000 * (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2), 1000 * v[n], $4 }' "$rows" >&2
  else
    say "$size entries: not measured"
    failed=1
  fi
  stop "$busy_pid"; busy_pid=""
  stop "$desktop_pid"; desktop_pid=""
done
exit $((failed ? 2 : 0))

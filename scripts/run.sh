#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs Orva's main job:
# - indexes this machine's NTFS partitions: those this user may read directly, and those
#   udisks2 can hand out a read-only descriptor of (orva-drive list says "udisks2";
#   polkit then asks for the user's authorisation once per partition and run);
# - when no NTFS volume of this machine can be read either way, makes a sample NTFS
#   image from a folder tree of the machine (once, cached) and attaches it as a drive;
# - on a display, starts OrvaDesktop in a working folder of its own (the first-run
#   question there leads to indexing the machine's NTFS volumes);
# - with no display, runs a few searches with orva-search instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
bin=${ORVA_BUILD_DIR:-$root/build}/bin

cache=${XDG_CACHE_HOME:-$HOME/.cache}/orva
work=${XDG_DATA_HOME:-$HOME/.local/share}/orva/desktop
mkdir -p "$cache" "$work"

# NTFS volumes with a drive letter that can be read, directly ("yes") or through
# udisks2 after the user's authorisation ("udisks2"); with --udisks2 only the latter.
readable_ntfs() {
  local ways='yes|udisks2'
  [ "${1:-}" = --udisks2 ] && ways=udisks2
  "$bin/orva-drive" list | awk -v ways="^($ways)\$" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "READ") read = i }
    $3 == "NTFS" && $1 != "-" && read {
      # SIZE is two fields ("33.0 MiB") under one heading: READ comes one field later.
      if ($(read + 1) ~ ways) print $1
    }'
}

if [ -z "$(readable_ntfs)" ]; then
  sample=$cache/sample.img
  source_tree=${ORVA_SAMPLE_TREE:-/usr/share}
  if [ ! -s "$sample" ]; then
    echo "run: no readable NTFS volume here; making a sample image of $source_tree (once)..." >&2
    "$bin/orva-mkimage" --from-dir "$source_tree" --label "Orva sample" "$sample.part"
    mv "$sample.part" "$sample"
  fi
  if ! "$bin/orva-drive" list | grep -qF "$sample"; then
    for letter in {E..Z}; do
      if "$bin/orva-drive" attach "$letter:" "$sample" 2>/dev/null; then
        echo "run: sample image attached as $letter:" >&2
        break
      fi
    done
  fi
fi
volumes=$(readable_ntfs)
echo "run: NTFS volumes: ${volumes:-none}" >&2
authorised=$(readable_ntfs --udisks2)
if [ -n "$authorised" ]; then
  echo "run: read through udisks2: $authorised (polkit asks for your authorisation once for each)" >&2
fi

cd "$work"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/OrvaDesktop"
fi

echo "run: no display; searching from the command line instead (working folder $work)." >&2
args=()
for v in $volumes; do args+=(--volume "$v"); done
for keyword in readme .png copyright zh_CN; do
  echo
  echo "== orva-search '$keyword': $("$bin/orva-search" --quiet --count "${args[@]}" "$keyword" || true) entries; the first 5:"
  "$bin/orva-search" --quiet --long --limit 5 "${args[@]}" "$keyword" || true
done

# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the bench scripts (with $root set to the checkout): where the benchmark
# volumes are cached and the keys they are cached under.
#   cache         the cache folder
#   generator     the name generator's key: an image of SIZE entries is
#                 $cache/SIZE-$generator/volume.img
#   scripted_key  the key of a scripted volume's packed records: the generator and the
#                 code that packs its tree; $cache/scripted-SIZE-$scripted_key.records
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orva-bench
generator=$(cat "$root/tests/support/NameGenerator.cpp" "$root/tests/support/NameGenerator.h" | sha1sum | cut -c1-12)
scripted_key=$(cat "$root/tests/support/NameGenerator.cpp" "$root/tests/support/NameGenerator.h" \
  "$root/bench/ScriptedBenchVolume.cpp" "$root/tests/support/ScriptedVolume.cpp" | sha1sum | cut -c1-12)

# SPDX-License-Identifier: GPL-3.0-or-later
# Every library Orva builds against, found once here (Debian packages; scripts/setup.sh
# installs them); the folders below only link the imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(NTFS3G REQUIRED IMPORTED_TARGET libntfs-3g)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
# sd-bus, to ask udisks2 for a descriptor of a device the user may not open.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# The search language: PCRE2 (with its JIT) for regex:, utf8proc for the normal forms.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

if(ORVA_BUILD_DESKTOP)
  set(qt_components Widgets Svg Network DBus)
  if(ORVA_BUILD_TESTS)
    list(APPEND qt_components Test)
  endif()
  find_package(Qt6 REQUIRED COMPONENTS ${qt_components})
endif()
if(ORVA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVA_BUILD_BENCH)
  # The micro-benchmarks are built when Google Benchmark is there.
  find_package(benchmark QUIET)
endif()

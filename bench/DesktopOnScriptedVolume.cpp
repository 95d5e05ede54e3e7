// SPDX-License-Identifier: GPL-3.0-or-later
// orva-bench-desktop: OrvaDesktop on a volume of the benchmark's generated names served
// from memory, for bench/keystroke.sh --scripted (an NTFS image of ten million entries
// would take hours to make). The program is OrvaDesktop itself; only its volume differs.
//
//   orva-bench-desktop ENTRIES [--cache FILE]
//
// The machine's volumes are hidden; the scripted volume of ENTRIES names is drive V:.
// With --cache its packed records are read from FILE, or written there when FILE does
// not hold them (orva-bench scripted keeps the same file): ten million names take
// minutes to generate and seconds to read back.
// When OrvaDesktop.ini in the current directory lists no volume yet, it is written with
// V: alone, as the first run's discovery writes it, so that no first-run question is
// asked. Exit status: OrvaDesktop's, or 2 on a bad argument.
#include "OrvaDesktopApp.h"
#include "platform/testing/ScriptedVolume.h"
#include "ScriptedBenchVolume.h"
#include "VolumeSettings.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::size_t count = 0;
    const bool cached = argc == 4 && std::strcmp(argv[2], "--cache") == 0;
    if ((argc != 2 && !cached) ||
        std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), count).ec != std::errc() || count == 0)
    {
        std::fprintf(stderr, "Usage: orva-bench-desktop ENTRIES [--cache FILE]\n");
        return 2;
    }
    orva::platform::testing::ShowOnlyScriptedVolumes(true);
    orva::bench::InstallScriptedVolume('V', count, cached ? std::string(argv[3]) : std::string());
    WCHAR settingsPath[MAX_PATH] = {};
    if (GetSettingsFilePath(settingsPath) && ReadVolumeCount(settingsPath) == 0)
        DiscoverVolumes(settingsPath);

    int qtArgc = 1;
    COrvaDesktopApp application(qtArgc, argv);
    application.InitInstance();
    return 0;
}

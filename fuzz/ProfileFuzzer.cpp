// SPDX-License-Identifier: GPL-3.0-or-later
// The profile (INI) reader on arbitrary file contents, and one write into them.
//
// Properties: every read gives a zero-terminated value no longer than the buffer allows;
// a write of one key, or of a whole section's keys, reads back as written and changes no
// other value that a read of the probed sections and keys gives.
#include "FuzzSupport.h"

#include "platform/Paths.h"
#include "platform/Profile.h"

#include <array>
#include <cstdio>
#include <string>

namespace
{
// Few probes: every read parses the whole file again.
constexpr std::array<const char16_t*, 3> kSections{u"Orva", u"volume_1", u"\\\\?\\Volume{0}\\"};
constexpr std::array<const char16_t*, 3> kKeys{u"VolumeCount", u"serialnumber", u"k"};
constexpr DWORD kValueSize = 8192;

std::u16string Read(const char16_t* section, const char16_t* key, const std::u16string& file, DWORD size)
{
    std::u16string value(size, u'\x7F7F');
    const DWORD length = GetPrivateProfileStringW(section, key, u"-", value.data(), size, file.c_str());
    orva::fuzz::Require(length < size, "the value fits the buffer with its terminator");
    orva::fuzz::Require(value[length] == 0, "the value is zero-terminated");
    value.resize(length);
    return value;
}

using Probes = std::array<std::u16string, kSections.size() * kKeys.size()>;

// Names the probe `index` and shows the value expected and the value read as UTF-16
// units, for the report of a failed property.
void PrintProbe(std::size_t index, const std::u16string& expected, const std::u16string& read)
{
    const auto print = [](const char* label, const std::u16string& value) {
        std::fprintf(stderr, "  %s (%zu units):", label, value.size());
        for (char16_t unit : value)
            std::fprintf(stderr, " %04X", unsigned(unit));
        std::fprintf(stderr, "\n");
    };
    std::fprintf(stderr, "probe [%s] %s\n", orva::platform::ToUtf8(kSections[index / kKeys.size()]).c_str(),
                 orva::platform::ToUtf8(kKeys[index % kKeys.size()]).c_str());
    print("expected", expected);
    print("read", read);
}

Probes ReadAll(const std::u16string& file)
{
    Probes values;
    for (std::size_t s = 0; s < kSections.size(); ++s)
        for (std::size_t k = 0; k < kKeys.size(); ++k)
            values[s * kKeys.size() + k] = Read(kSections[s], kKeys[k], file, kValueSize);
    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orva::fuzz::Require;
    const std::string path = orva::fuzz::ScratchFolder() + "/profile.ini";
    orva::fuzz::WriteWholeFile(path, data, size);
    const std::u16string file = orva::platform::ToUtf16(path);

    for (DWORD small : {1u, 2u, 5u})
        Read(kSections[0], kKeys[0], file, small);
    const Probes before = ReadAll(file);

    // The first byte picks the probe to write and whether to write its key alone or its
    // whole section (two keys in place of every key the section held).
    const std::size_t target = size == 0 ? 0 : data[0] % before.size();
    const bool wholeSection = size > 0 && data[0] / before.size() % 2 == 1;
    const std::size_t targetSection = target / kKeys.size();
    const char16_t* section = kSections[targetSection];
    const char16_t* key = kKeys[target % kKeys.size()];
    Probes expected = before;
    if (wholeSection)
    {
        Require(WritePrivateProfileSectionW(section, u"k=v=1;x\0VolumeCount = '2'\0", file.c_str()) != FALSE,
                "the section write succeeds");
        for (std::size_t k = 0; k < kKeys.size(); ++k)
            expected[targetSection * kKeys.size() + k] = u"-";
        expected[targetSection * kKeys.size() + 0] = u"2";
        expected[targetSection * kKeys.size() + 2] = u"v=1;x";
    }
    else
    {
        Require(WritePrivateProfileStringW(section, key, u"v=1;x", file.c_str()) != FALSE, "the write succeeds");
        expected[target] = u"v=1;x";
    }

    const Probes after = ReadAll(file);
    for (std::size_t i = 0; i < before.size(); ++i)
        if (after[i] != expected[i])
        {
            PrintProbe(i, expected[i], after[i]);
            const bool written = wholeSection ? i / kKeys.size() == targetSection : i == target;
            Require(false, written ? "the written value reads back" : "a write changes no other value");
        }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Perf.log as the engine writes it: UTF-16LE after a byte order mark, each entry opened
// by a "[label]" line. Read whole, for tests that check what an operation logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orva::platform::testing
{
// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> PerfLogBytes(const std::filesystem::path& file);
// The text without the byte order mark.
std::u16string PerfLogText(const std::filesystem::path& file);
// The entries' labels in order: "[label]" at the start of the file or of a line.
std::vector<std::u16string> PerfLogLabels(const std::filesystem::path& file);
} // namespace orva::platform::testing

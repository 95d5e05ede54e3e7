// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/testing/PerfLog.h"

#include <fstream>
#include <iterator>

namespace orva::platform::testing
{
std::vector<std::uint8_t> PerfLogBytes(const std::filesystem::path& file)
{
    // A file that does not open gives an empty vector, and so empty text and no labels further on.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::u16string PerfLogText(const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = PerfLogBytes(file);
    std::u16string text;
    // Skips the first two bytes and reads the rest as little-endian UTF-16 units; an odd trailing
    // byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

std::vector<std::u16string> PerfLogLabels(const std::filesystem::path& file)
{
    const std::u16string text = PerfLogText(file);
    std::vector<std::u16string> labels;
    for (std::size_t at = text.find(u'['); at != std::u16string::npos; at = text.find(u'[', at + 1))
    {
        // A '[' counts only at the very start or right after a CRLF, so brackets inside a line are
        // not taken as labels.
        if (at != 0 && text.compare(at - 2, 2, u"\r\n") != 0)
            continue;
        const std::size_t end = text.find(u"]\r\n", at);
        // Takes the text between '[' and the next "]\r\n": "[Run]\r\n" gives "Run".
        labels.push_back(text.substr(at + 1, end - at - 1));
    }
    return labels;
}
} // namespace orva::platform::testing

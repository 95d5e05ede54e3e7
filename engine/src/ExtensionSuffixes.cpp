// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExtensionSuffixes.h"

#include "NameMatcher.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"

#include <algorithm>

namespace orva::engine
{
bool ExtensionSuffixes::Covers(const std::vector<std::u16string>& extensions)
{
    return !extensions.empty() && extensions.size() <= kMaxExtensions &&
           std::all_of(extensions.begin(), extensions.end(),
                       [](const std::u16string& extension)
                       {
                           return extension.size() <= kMaxUnits &&
                                  std::all_of(extension.begin(), extension.end(),
                                              [](char16_t c) { return c < 0x80; });
                       });
}

namespace
{
// Whether some character above ASCII folds to a unit of `extension` (the Kelvin sign
// and the long s do, to 'k' and 's'; found from the folding, as the keyword scan finds
// them).
bool FoldedToFromAbove(const std::u16string& extension)
{
    for (const std::string& form : FoldingForms::Get().forms)
    {
        const WCHAR folded = FoldCaseSimple(orva::platform::ToUtf16(form).front());
        if (std::any_of(extension.begin(), extension.end(),
                        [folded](char16_t c) { return FoldCaseSimple(c) == folded; }))
            return true;
    }
    return false;
}
} // namespace

ExtensionSuffixes::ExtensionSuffixes(const std::vector<std::u16string>& extensions)
{
    for (const std::u16string& extension : extensions)
    {
        alignas(16) BYTE bytes[16] = {};
        alignas(16) BYTE caseBits[16] = {};
        const size_t size = extension.size() + 1;
        bytes[16 - size] = '.';
        for (size_t i = 0; i < extension.size(); ++i)
        {
            const BYTE c = static_cast<BYTE>(
                extension[i] >= u'A' && extension[i] <= u'Z' ? extension[i] + 0x20 : extension[i]);
            bytes[16 - extension.size() + i] = c;
            caseBits[16 - extension.size() + i] = c >= 'a' && c <= 'z' ? 0x20 : 0;
        }
        Suffix suffix;
        suffix.bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
        suffix.caseBits = _mm_load_si128(reinterpret_cast<const __m128i*>(caseBits));
        suffix.lanes = 0xFFFFu & ~((1u << (16 - size)) - 1);
        suffix.size = static_cast<WORD>(size);
        suffix.window = FoldedToFromAbove(extension) ? static_cast<unsigned>(3 * extension.size()) : 0;
        m_suffixes.push_back(suffix);
        // The name ends with '.' and the extension, so its last '.' is that one.
        m_exact = m_exact && suffix.window == 0 && extension.find(u'.') == std::u16string::npos;
    }
}
} // namespace orva::engine

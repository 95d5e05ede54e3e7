// SPDX-License-Identifier: GPL-3.0-or-later
// ExtensionSuffixes: a test that every name whose extension is one of a few short ASCII
// extensions passes, answered from the last 16 bytes of the name alone.
//
// An extension term (ext:pdf;docx) matches a name whose text after its last '.',
// converted to UTF-16 and folded, is one of the extensions. For an ASCII extension E of n
// units that happens in one of two ways:
//   - the text after the dot is ASCII: then it is E with any letters in either case, and
//     the name ends with '.' and those n bytes;
//   - it is not: then every unit of it folds to ASCII, so each is ASCII or one of the
//     two characters above ASCII that fold to ASCII (the Kelvin sign to 'k', the long s
//     to 's': two or three bytes), E holds 'k' or 's', and the name's last 3n bytes hold
//     a byte above ASCII.
// MayMatch passes exactly the names of one of these shapes, so it never refuses a match.
// When no extension holds 'k', 's' or '.', only the first shape is possible and a name
// of that shape matches: the test is the term (Exact). Otherwise the term itself decides
// (not every name with such bytes near its end matches).
// One 16-byte load ending at the name's end covers both for n up to 5; it never reaches
// before the record, whose header is longer than 16 bytes less the name.
//
// Example: E = "pdf". "Report.PDF" ends with ".PDF", which is ".pdf" with 0x20 set in its
// letters: passes. "notes.txt" ends with ".txt" and its last 9 bytes are ASCII: refused.
// For E = "k", "x.\u212A" (the Kelvin sign, E2 84 AA) has bytes above ASCII among its last
// 3: passes, and the term finds its extension is "k" folded.
#pragma once

#include "IndexRecords.h"
#include "platform/WinTypes.h"

#include <emmintrin.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orva::engine
{
class ExtensionSuffixes
{
public:
    static constexpr size_t kMaxExtensions = 8;
    static constexpr size_t kMaxUnits = 5;

    // Whether every one of `extensions` (case ignored) is answered here: at most
    // kMaxExtensions of them, each ASCII and at most kMaxUnits long.
    static bool Covers(const std::vector<std::u16string>& extensions);

    // `extensions`: as for Covers, which must hold.
    explicit ExtensionSuffixes(const std::vector<std::u16string>& extensions);

    // True when MayMatch is true exactly for the names whose extension is one of the
    // set.
    bool Exact() const { return m_exact; }

    // False when no extension of the set can be the name's. The 16 bytes before the
    // name's end must be readable (they are within any record).
    bool MayMatch(const char* name, WORD length) const
    {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + length - 16));
        const unsigned above = static_cast<unsigned>(_mm_movemask_epi8(last));
        for (const Suffix& suffix : m_suffixes)
        {
            const unsigned equal = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(last, suffix.caseBits), suffix.bytes)));
            if (length >= suffix.size && (equal & suffix.lanes) == suffix.lanes)
                return true;
            // Lanes 16 - w .. 15 for the last w bytes of the name.
            const unsigned window = std::min<unsigned>(suffix.window, length);
            if ((above >> (16 - window)) != 0)
                return true;
        }
        return false;
    }

private:
    // '.' and an extension at the end of 16 lanes; 0x20 in the lanes of its letters; the
    // lanes it takes; how many bytes it has; how many last bytes may hold the extension
    // in characters above ASCII.
    struct Suffix
    {
        __m128i bytes;
        __m128i caseBits;
        unsigned lanes;
        WORD size;
        unsigned window;
    };
    std::vector<Suffix> m_suffixes;
    bool m_exact = true;
};
} // namespace orva::engine

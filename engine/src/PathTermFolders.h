// SPDX-License-Identifier: GPL-3.0-or-later
// PathTermFolders: what a path term (a text holding '\') says about each folder, found
// once per query, before the scan.
//
// An entry's full path is "<folder path>\<name>", and a name holds no '\'. So the whole
// text W occurs in it exactly when "<folder path>\" holds W, or "<folder path>\" ends with
// W's head H (up to its last '\') while the name starts with the tail after it. Both
// questions concern the folder alone: this class answers them for every folder of the
// table, and the scan then asks one small table per entry.
//
// Evaluate walks the folder table on a thread per processor. A folder's answers follow from its
// parent's: "<path>\" holds W when the parent's "<path>\" does or W lies in the parent's
// last |W| - 1 characters followed by "<name>\"; it ends with H when that joined text
// does. So each folder keeps only its answers and its last characters, remembered in a
// table by address, parents before children along the chain. The folders for which an
// answer is yes (usually a small share) go into the table the scan asks; every other
// folder answers no without being stored there. A bitmap of their hashes small enough
// to stay in the processor's nearest cache answers no for most folders before the table
// is asked.
//
// Example: W = "data\rep" (H = "data\", tail "rep"). C:\x\data gives "c:\x\data\": it ends
// with H, so its files named "report*" match; C:\x\data\old holds W? no, "data\old\"
// does not hold "data\rep"; it does not end with H either; it is not stored.
#pragma once

#include "IndexRecords.h"
#include "QueryParser.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orva::engine
{
class PathTermFolders
{
public:
    // `term`: a Text node with `path` set.
    explicit PathTermFolders(const QueryNode& term);

    // Answers for every folder of the table (`count` FolderNode addresses).
    void Evaluate(BYTE* const* folders, DWORD count);

    // For the folder path of an entry whose parent field is `parent` (null: the root of
    // drive `letter`): per form i, bit 2i when "<folder path>\" holds the whole text, bit
    // 2i + 1 when it ends with the head. Safe from several threads after Evaluate.
    unsigned Bits(const BYTE* parent, char letter) const
    {
        if (parent == nullptr)
            return letter >= 'A' && letter <= 'Z' ? m_rootBits[letter - 'A'] : 0;
        const size_t hash = HashOf(parent);
        if ((m_filter[hash / 64 % kFilterWords] >> (hash % 64) & 1) == 0)
            return 0;
        return Stored(parent, hash);
    }

    // Per form: the whole text and its tail (after its last '\'), folded unless case:.
    const std::vector<std::u16string>& Wholes() const { return m_wholes; }
    const std::vector<std::u16string>& Tails() const { return m_tails; }

    static size_t HashOf(const BYTE* folder)
    {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(folder) >> 3) * 0x9E3779B97F4A7C15ull >> 24);
    }

private:
    class Memo;

    // The bitmap: 65,536 bits in 8 KiB.
    static constexpr size_t kFilterWords = 1024;

    unsigned Stored(const BYTE* folder, size_t hash) const;

    unsigned BitsOf(std::u16string_view joined, unsigned parentBits) const;
    // Appends the name in UTF-16, folded unless case:.
    void AppendName(std::u16string& text, const char* name, WORD length) const;
    unsigned Resolve(Memo& memo, const BYTE* folder) const;

    std::vector<std::u16string> m_wholes;
    std::vector<std::u16string> m_heads;
    std::vector<std::u16string> m_tails;
    bool m_fold;
    size_t m_keep; // characters of a folder path's end that later answers need

    // The folders with some bit set, by address: open addressing, a power of two long.
    struct Slot
    {
        const BYTE* folder;
        unsigned bits;
    };
    std::vector<Slot> m_answers;
    size_t m_mask = 0;
    std::array<uint64_t, kFilterWords> m_filter{};
    std::array<unsigned, 26> m_rootBits{};
};

// The path terms of a query, each evaluated over the folder table.
using PathTermAnswers = std::unordered_map<const QueryNode*, std::unique_ptr<PathTermFolders>>;
PathTermAnswers EvaluatePathTerms(const QueryNode& tree, BYTE* const* folders, DWORD count);
} // namespace orva::engine

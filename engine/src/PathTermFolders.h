// SPDX-License-Identifier: GPL-3.0-or-later
// PathTermFolders: what a path term (a text holding '\') says about each folder, found
// once per query, before the scan.
//
// An entry's full path is "<folder path>\<name>", and a name holds no '\'. So the whole
// text W occurs in it exactly when "<folder path>\" holds W, or "<folder path>\" ends with
// W's head H (up to its last '\') while the name starts with the tail T after it. Both
// questions concern the folder alone: this class answers them for every folder of the
// table, and the scan then asks one small table per entry.
//
// Evaluate walks the folder table in chunks handed to whichever worker is free, and never
// builds a path.
// With H = S1\S2\...\Sk\ (S1 may be empty, or the drive "c:"):
//   - "<path>\" ends with H when k = 1 and the folder's name ends with S1; for k > 1,
//     when its name is Sk and its parent's "<path>\" ends with S1\...\S(k-1)\, which a
//     walk up at most k - 1 folders tells (it stops at the first name that differs, so
//     almost always at once);
//   - "<path>\" holds W when the parent's does, or when W ends in "<name>\": with T
//     empty, when "<path>\" ends with H; else when the parent's ends with H and the name
//     starts with T.
// Only the second answer needs the parent's, so the answers are kept in one word per
// folder, by its position in the table, and the folders are taken parents first
// (FolderParents.h): a folder's parent is answered already, found by position in small
// dense arrays. A name is compared on its bytes first (its last byte against
// Sk's last unit, say), and decoded and folded only when those cannot tell. The drive's
// root "x:\" is a folder named "x:". The folders for which an answer is yes (usually a
// small share) go into the table the scan asks; every other folder answers no without
// being stored there. A bitmap of their hashes small enough to stay in the processor's
// nearest cache answers no for most folders before the table is asked.
//
// Example: W = "data\rep" (S1 = "data", T = "rep"). C:\x\data ends with "data\": its files
// named "report*" match, and so do its folders "rep*", whose own "<path>\" then holds W,
// as every folder's below them; C:\x\data\old neither holds W nor ends with "data\", and
// is not stored.
#pragma once

#include "FolderParents.h"
#include "IndexRecords.h"
#include "QueryParser.h"

#include <array>
#include <cstdint>
#include <functional>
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

    // Answers for every folder of the table (FolderNode addresses, as many as `parents`
    // has, which were found on this table).
    void Evaluate(BYTE* const* folders, const FolderParents& parents);

    // For the folder path of an entry whose parent field is `parent` (null: the root of
    // drive `letter`): per form i, bit 2i when "<folder path>\" holds the whole text, bit
    // 2i + 1 when it ends with the head. Safe from several threads after Evaluate.
    unsigned Bits(const BYTE* parent, char letter) const
    {
        if (parent == nullptr)
            return letter >= 'A' && letter <= 'Z' ? m_rootBits[letter - 'A'] : 0;
        const size_t hash = HashOf(parent);
        if ((m_filter[hash / 64 % kFilterWords] >> (hash % 64) & 1) == 0)
            return m_everyFolder;
        return Stored(parent, hash) | m_everyFolder;
    }

    // False when the entry (a file or folder record) cannot match the term: its folder
    // path holds no form, and where it ends with a form's head the name's first byte
    // cannot start the tail. Safe from several threads after Evaluate.
    bool MayMatch(NodeView node) const
    {
        const unsigned bits = Bits(node.Parent(), node.Letter());
        if ((bits & kWholeBits) != 0)
            return true;
        for (size_t i = 0; i < m_tails.size(); ++i)
        {
            // With no tail, the whole text is held wherever the head ends.
            if ((bits >> (2 * i) & 2u) != 0 && !m_tails[i].empty() && node.NameLength() != 0 &&
                MayBe(static_cast<BYTE>(node.Name()[0]), m_tails[i].front()))
                return true;
        }
        return false;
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
    struct Scratch;
    // A folder, or the root of a drive (no name, only its letter), as the walk sees it.
    // The folders above it are those its parent fields lead to, or, where its path is cut
    // (a loop), the `aboveCount` at `above`, nearest first, then the root.
    struct Level
    {
        const BYTE* folder; // null: the root
        char letter;
        const BYTE* const* above = nullptr;
        size_t aboveCount = 0;

        Level Up() const
        {
            if (above == nullptr)
                return {NodeView::OfFolder(folder).Parent(), letter};
            return {aboveCount != 0 ? above[0] : nullptr, letter, above + 1, aboveCount != 0 ? aboveCount - 1 : 0};
        }
    };
    enum class Relation
    {
        EndsWith,
        StartsWith,
        Equals,
    };

    // The bitmap: 262,144 bits in 32 KiB, within the processor's nearest cache.
    static constexpr size_t kFilterWords = 4096;
    // Bit 2i of every form i.
    static constexpr unsigned kWholeBits = 0x55555555u;

    // The bits of a folder whose hash is in the bitmap, from the table (0: not there).
    unsigned Stored(const BYTE* folder, size_t hash) const
    {
        const uint64_t key = reinterpret_cast<uintptr_t>(folder);
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask)
        {
            const uint64_t slot = m_answers[at];
            if ((slot & kAddressMask) == key)
                return static_cast<unsigned>(slot >> kBitsShift);
            if (slot == 0)
                return 0;
        }
    }

    // The bits of `level` from its parent's.
    unsigned Step(Scratch& scratch, Level level, unsigned parentBits) const;
    // Whether "<path of level>\" ends with form i's head.
    bool EndsWithHead(Scratch& scratch, size_t form, Level level) const;
    // Whether the name of `level` (folded unless case:) stands in `relation` to `text`.
    bool NameIs(Scratch& scratch, Level level, Relation relation, std::u16string_view text) const;
    // Whether a name whose byte is `byte` may have `unit` there once decoded and folded.
    bool MayBe(BYTE byte, char16_t unit) const
    {
        if (byte < 0x80)
            return (m_fold && byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte) == unit;
        return unit >= 0x80 || m_foldedFromAbove[unit];
    }
    // The bits of the folder at `position`, and of those above it not known yet.
    unsigned Resolve(Memo& memo, Scratch& scratch, DWORD position) const;
    // The bits of a folder whose chain of parents does not reach the top.
    unsigned ResolveLooped(const Memo& memo, Scratch& scratch, DWORD position) const;

    std::vector<std::u16string> m_wholes;
    std::vector<std::vector<std::u16string>> m_segments; // per form: S1 ... Sk of its head
    std::vector<std::u16string> m_tails;
    bool m_fold;
    // The ASCII units some character above ASCII folds to (none with case:).
    std::array<bool, 0x80> m_foldedFromAbove{};

    // The folders with some bit set, by address: open addressing, a power of two long. A
    // slot is one word, the address with the bits above it (user-space addresses use the
    // low 48 bits), so that the table stays small in the processor's cache.
    static constexpr int kBitsShift = 48;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kBitsShift) - 1;
    std::vector<uint64_t> m_answers;
    size_t m_mask = 0;
    std::array<uint64_t, kFilterWords> m_filter{};
    std::array<unsigned, 26> m_rootBits{};
    // The bits every folder has (a head of "\" alone: every "<path>\" ends with it), kept
    // out of the table.
    unsigned m_everyFolder = 0;
};

// The path terms of a query, each evaluated over the folder table. `parents` gives the
// folders' parents (found on this table), asked only when the query holds a path term.
using PathTermAnswers = std::unordered_map<const QueryNode*, std::unique_ptr<PathTermFolders>>;
PathTermAnswers EvaluatePathTerms(const QueryNode& tree, BYTE* const* folders,
                                  const std::function<const FolderParents&()>& parents);
} // namespace orva::engine

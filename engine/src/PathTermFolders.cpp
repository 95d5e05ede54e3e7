// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathTermFolders.h"

#include "WorkerThreads.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace orva::engine
{
namespace
{
// Deeper parent chains can only be loops (see ResultItems.cpp).
constexpr size_t kMaxPathDepth = 16384;
// Below this many folders a second thread costs more than it saves.
constexpr DWORD kParallelFolders = 1 << 12;
// How many folders ahead the memo's slots are asked for.
constexpr DWORD kPrefetchDistance = 8;

size_t PowerOfTwoAtLeast(size_t n)
{
    size_t size = 16;
    while (size < n)
        size *= 2;
    return size;
}
} // namespace

// One thread's answers for the folders it has met, with the end of each "<path>\": open
// addressing by address. A slot is kept small (the ends lie beside the table, in the
// order they came, each in a fixed stride of units led by its length in two), since the look-ups
// go all over it and it is the scan's cost.
class PathTermFolders::Memo
{
public:
    struct Known
    {
        unsigned bits;
        std::u16string_view end;
    };

    Memo(size_t expected, size_t keep)
        : m_slots(PowerOfTwoAtLeast(2 * expected)), m_mask(m_slots.size() - 1), m_stride(keep + 2)
    {
        m_ends.reserve(expected * m_stride);
    }

    // Scratch of Resolve, kept to spare an allocation per folder.
    std::vector<const BYTE*> chain;
    std::u16string joined;

    // Asks for the slot of `folder` ahead of its Find: the look-ups go all over the table.
    void Prefetch(const BYTE* folder) const { __builtin_prefetch(&m_slots[HashOf(folder) & m_mask]); }

    std::optional<Known> Find(const BYTE* folder) const
    {
        for (size_t at = HashOf(folder) & m_mask;; at = (at + 1) & m_mask)
        {
            if (m_slots[at].folder == folder)
            {
                const char16_t* end = &m_ends[size_t{m_slots[at].end} * m_stride];
                return Known{m_slots[at].bits, std::u16string_view(end + 2, size_t{end[0]} | size_t{end[1]} << 16)};
            }
            if (m_slots[at].folder == nullptr)
                return std::nullopt;
        }
    }

    // `end`: at most the stride less two units.
    void Add(const BYTE* folder, unsigned bits, std::u16string_view end)
    {
        const size_t count = m_ends.size() / m_stride;
        if (2 * (count + 1) > m_slots.size())
            Grow();
        m_ends.resize(m_ends.size() + m_stride);
        char16_t* at = &m_ends[count * m_stride];
        at[0] = static_cast<char16_t>(end.size() & 0xFFFF);
        at[1] = static_cast<char16_t>(end.size() >> 16);
        std::copy(end.begin(), end.end(), at + 2);
        Place({folder, bits, static_cast<uint32_t>(count)});
    }

private:
    struct Slot
    {
        const BYTE* folder = nullptr;
        unsigned bits = 0;
        uint32_t end = 0;
    };

    void Place(const Slot& slot)
    {
        size_t at = HashOf(slot.folder) & m_mask;
        while (m_slots[at].folder != nullptr)
            at = (at + 1) & m_mask;
        m_slots[at] = slot;
    }

    void Grow()
    {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (const Slot& slot : old)
        {
            if (slot.folder != nullptr)
                Place(slot);
        }
    }

    std::vector<Slot> m_slots;
    size_t m_mask;
    size_t m_stride;
    std::vector<char16_t> m_ends;
};

PathTermFolders::PathTermFolders(const QueryNode& term) : m_fold(!term.caseSensitive), m_keep(0)
{
    for (const std::u16string& form : term.forms)
    {
        std::u16string whole = form;
        if (m_fold)
        {
            for (char16_t& c : whole)
                c = FoldCaseSimple(c);
        }
        const size_t last = whole.rfind(u'\\');
        m_heads.push_back(whole.substr(0, last + 1));
        m_tails.push_back(whole.substr(last + 1));
        m_keep = std::max(m_keep, whole.size());
        m_wholes.push_back(std::move(whole));
    }
}

void PathTermFolders::AppendName(std::u16string& text, const char* name, WORD length) const
{
    const size_t start = text.size();
    text.resize(start + length);
    // ASCII converts unit for unit, and folds to ASCII as A-Z to a-z.
    WORD i = 0;
    for (; i < length && static_cast<unsigned char>(name[i]) < 0x80; ++i)
    {
        const char16_t c = static_cast<unsigned char>(name[i]);
        text[start + i] = m_fold && c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
    if (i == length)
        return;
    text.resize(start);
    text += orva::platform::ToUtf16({name, length});
    if (m_fold)
    {
        for (size_t at = start; at < text.size(); ++at)
            text[at] = FoldCaseSimple(text[at]);
    }
}

unsigned PathTermFolders::BitsOf(std::u16string_view joined, unsigned parentBits) const
{
    unsigned bits = 0;
    for (size_t i = 0; i < m_wholes.size(); ++i)
    {
        if ((parentBits >> (2 * i) & 1u) != 0 || joined.find(m_wholes[i]) != std::u16string_view::npos)
            bits |= 1u << (2 * i);
        if (joined.ends_with(m_heads[i]))
            bits |= 2u << (2 * i);
    }
    return bits;
}

// The bits of "<path of folder>\", remembering them and those of every folder above it.
unsigned PathTermFolders::Resolve(Memo& memo, const BYTE* folder) const
{
    std::vector<const BYTE*>& chain = memo.chain;
    std::u16string& joined = memo.joined;
    chain.clear();
    unsigned bits = 0;
    for (const BYTE* at = folder;;)
    {
        if (const std::optional<Memo::Known> known = memo.Find(at))
        {
            bits = known->bits;
            joined.assign(known->end);
            break;
        }
        chain.push_back(at);
        at = NodeView::OfFolder(at).Parent();
        if (at == nullptr || chain.size() >= kMaxPathDepth)
        {
            // The drive's root, "x:\".
            const char16_t letter = static_cast<char16_t>(NodeView::OfFolder(chain.back()).Letter());
            joined = {m_fold ? FoldCaseSimple(letter) : letter, u':', u'\\'};
            bits = BitsOf(joined, 0);
            break;
        }
    }
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
    {
        const NodeView view = NodeView::OfFolder(*level);
        AppendName(joined, view.Name(), view.NameLength());
        joined += u'\\';
        bits = BitsOf(joined, bits);
        if (joined.size() > m_keep)
            joined.erase(0, joined.size() - m_keep);
        memo.Add(*level, bits, joined);
    }
    return bits;
}

void PathTermFolders::Evaluate(BYTE* const* folders, DWORD count)
{
    for (char letter = 'A'; letter <= 'Z'; ++letter)
    {
        const char16_t unit = static_cast<char16_t>(letter);
        const std::u16string root{m_fold ? FoldCaseSimple(unit) : unit, u':', u'\\'};
        m_rootBits[letter - 'A'] = BitsOf(root, 0);
    }
    const unsigned workers = count < kParallelFolders ? 1 : WorkerCount();
    std::vector<std::vector<Slot>> found(workers);
    const auto evaluate = [&](unsigned part, DWORD begin, DWORD end) {
        Memo memo(end - begin, m_keep);
        for (DWORD i = begin; i < end; ++i)
        {
            if (i + kPrefetchDistance < end)
            {
                const BYTE* ahead = folders[i + kPrefetchDistance];
                memo.Prefetch(ahead);
                if (const BYTE* parent = NodeView::OfFolder(ahead).Parent())
                {
                    memo.Prefetch(parent);
                    __builtin_prefetch(parent + kFolderParentOffset);
                }
            }
            if (const unsigned bits = Resolve(memo, folders[i]); bits != 0)
                found[part].push_back({folders[i], bits});
        }
    };
    const auto bound = [&](unsigned part) { return static_cast<DWORD>(ULONGLONG{count} * part / workers); };
    OnWorkers(workers, [&](unsigned part) { evaluate(part, bound(part), bound(part + 1)); });
    size_t total = 0;
    for (const std::vector<Slot>& part : found)
        total += part.size();
    if (total == 0)
        return;
    m_answers.assign(PowerOfTwoAtLeast(2 * total), Slot{nullptr, 0});
    m_mask = m_answers.size() - 1;
    for (const std::vector<Slot>& part : found)
    {
        for (const Slot& slot : part)
        {
            const size_t hash = HashOf(slot.folder);
            m_filter[hash / 64 % kFilterWords] |= uint64_t{1} << (hash % 64);
            size_t at = hash & m_mask;
            while (m_answers[at].folder != nullptr)
                at = (at + 1) & m_mask;
            m_answers[at] = slot;
        }
    }
}

unsigned PathTermFolders::Stored(const BYTE* parent, size_t hash) const
{
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask)
    {
        if (m_answers[at].folder == parent)
            return m_answers[at].bits;
        if (m_answers[at].folder == nullptr)
            return 0;
    }
}

namespace
{
void Collect(const QueryNode& node, BYTE* const* folders, DWORD count, PathTermAnswers& answers)
{
    if (node.kind == QueryNode::Kind::Text && node.path)
    {
        auto term = std::make_unique<PathTermFolders>(node);
        term->Evaluate(folders, count);
        answers.emplace(&node, std::move(term));
    }
    for (const QueryNode& child : node.children)
        Collect(child, folders, count, answers);
}
} // namespace

PathTermAnswers EvaluatePathTerms(const QueryNode& tree, BYTE* const* folders, DWORD count)
{
    PathTermAnswers answers;
    Collect(tree, folders, count, answers);
    return answers;
}
} // namespace orva::engine

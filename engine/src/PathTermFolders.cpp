// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathTermFolders.h"

#include "NameMatcher.h"
#include "WorkerThreads.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <cstdint>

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

// One thread's answers for the folders it has met: open addressing by address. A slot
// is one word, the address with the bits above it (user-space addresses use the low 48
// bits), since the look-ups go all over the table and it is the evaluation's cost: at
// 8 bytes a slot a thread's table stays in its processor's second-level cache.
class PathTermFolders::Memo
{
public:
    explicit Memo(size_t expected) : m_slots(PowerOfTwoAtLeast(2 * expected)), m_mask(m_slots.size() - 1) {}

    // Scratch of Resolve and NameIs, kept to spare an allocation per folder.
    std::vector<const BYTE*> chain;
    std::array<char16_t, kMaxNameBytes> units;

    // Asks for the slot of `folder` ahead of its Find: the look-ups go all over the table.
    void Prefetch(const BYTE* folder) const { __builtin_prefetch(&m_slots[HashOf(folder) & m_mask]); }

    // The folder's bits, or false when it has none yet.
    bool Find(const BYTE* folder, unsigned& bits) const
    {
        const uint64_t key = reinterpret_cast<uintptr_t>(folder);
        for (size_t at = HashOf(folder) & m_mask;; at = (at + 1) & m_mask)
        {
            const uint64_t slot = m_slots[at];
            if ((slot & kAddressMask) == key)
            {
                bits = static_cast<unsigned>(slot >> kBitsShift);
                return true;
            }
            if (slot == 0)
                return false;
        }
    }

    void Add(const BYTE* folder, unsigned bits)
    {
        if (2 * (++m_count) > m_slots.size())
            Grow();
        Place(reinterpret_cast<uintptr_t>(folder) | uint64_t{bits} << kBitsShift);
    }

private:
    static constexpr int kBitsShift = 48;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kBitsShift) - 1;

    void Place(uint64_t slot)
    {
        size_t at = HashOf(reinterpret_cast<const BYTE*>(slot & kAddressMask)) & m_mask;
        while (m_slots[at] != 0)
            at = (at + 1) & m_mask;
        m_slots[at] = slot;
    }

    void Grow()
    {
        std::vector<uint64_t> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (const uint64_t slot : old)
        {
            if (slot != 0)
                Place(slot);
        }
    }

    std::vector<uint64_t> m_slots;
    size_t m_mask;
    size_t m_count = 0;
};

PathTermFolders::PathTermFolders(const QueryNode& term) : m_fold(!term.caseSensitive)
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
        std::vector<std::u16string> segments;
        for (size_t start = 0; start <= last;)
        {
            const size_t separator = whole.find(u'\\', start);
            segments.push_back(whole.substr(start, separator - start));
            start = separator + 1;
        }
        m_segments.push_back(std::move(segments));
        m_tails.push_back(whole.substr(last + 1));
        m_wholes.push_back(std::move(whole));
    }
    if (m_fold)
    {
        for (const std::string& form : FoldingForms::Get().forms)
        {
            WCHAR unit = 0;
            if (MultiByteToWideChar(CP_UTF8, 0, form.data(), static_cast<int>(form.size()), &unit, 1) == 1)
                m_foldedFromAbove[FoldCaseSimple(unit) & 0x7F] = true;
        }
    }
}

bool PathTermFolders::NameIs(Memo& memo, Level level, Relation relation, std::u16string_view text) const
{
    if (text.empty())
        return relation != Relation::Equals ||
               (level.folder != nullptr && NodeView::OfFolder(level.folder).NameLength() == 0);
    std::u16string_view name;
    if (level.folder == nullptr)
    {
        // The root, "x:".
        memo.units[0] = m_fold ? FoldCaseSimple(static_cast<char16_t>(level.letter)) : level.letter;
        memo.units[1] = u':';
        name = {memo.units.data(), 2};
    }
    else
    {
        const NodeView view = NodeView::OfFolder(level.folder);
        const auto* bytes = reinterpret_cast<const BYTE*>(view.Name());
        const WORD length = view.NameLength();
        // The units at the ends that must match, told by their bytes where they can be: a
        // byte above ASCII belongs to a character above ASCII, and few of those fold to ASCII.
        if (length == 0 || (relation != Relation::StartsWith && !MayBe(bytes[length - 1], text.back())) ||
            (relation != Relation::EndsWith && !MayBe(bytes[0], text.front())))
            return false;
        const int units = MultiByteToWideChar(CP_UTF8, 0, view.Name(), length, memo.units.data(), kMaxNameBytes);
        if (m_fold)
        {
            for (int at = 0; at < units; ++at)
                memo.units[at] = FoldCaseSimple(memo.units[at]);
        }
        name = {memo.units.data(), static_cast<size_t>(units)};
    }
    switch (relation)
    {
    case Relation::EndsWith:
        return name.ends_with(text);
    case Relation::StartsWith:
        return name.starts_with(text);
    case Relation::Equals:
        break;
    }
    return name == text;
}

bool PathTermFolders::EndsWithHead(Memo& memo, size_t form, Level level) const
{
    const std::vector<std::u16string>& segments = m_segments[form];
    for (size_t k = segments.size();; --k)
    {
        if (k == 1)
            return NameIs(memo, level, Relation::EndsWith, segments[0]);
        // Nothing stands before the root's "x:".
        if (level.folder == nullptr || !NameIs(memo, level, Relation::Equals, segments[k - 1]))
            return false;
        level.folder = NodeView::OfFolder(level.folder).Parent();
    }
}

unsigned PathTermFolders::Step(Memo& memo, Level level, unsigned parentBits) const
{
    unsigned bits = 0;
    for (size_t i = 0; i < m_wholes.size(); ++i)
    {
        const bool endsWithHead = EndsWithHead(memo, i, level);
        bool holds;
        if (level.folder == nullptr)
            holds = m_tails[i].empty() && endsWithHead; // "x:\" holds the text only as its head
        else if ((parentBits >> (2 * i) & 1u) != 0)
            holds = true;
        else if (m_tails[i].empty())
            holds = endsWithHead;
        else
            holds = (parentBits >> (2 * i) & 2u) != 0 && NameIs(memo, level, Relation::StartsWith, m_tails[i]);
        bits |= (holds ? 1u : 0u) << (2 * i) | (endsWithHead ? 2u : 0u) << (2 * i);
    }
    return bits;
}

// The bits of "<path of folder>\", remembering them and those of every folder above it.
unsigned PathTermFolders::Resolve(Memo& memo, const BYTE* folder) const
{
    std::vector<const BYTE*>& chain = memo.chain;
    chain.clear();
    unsigned bits = 0;
    for (const BYTE* at = folder;;)
    {
        if (memo.Find(at, bits))
            break;
        chain.push_back(at);
        at = NodeView::OfFolder(at).Parent();
        if (at == nullptr || chain.size() >= kMaxPathDepth)
        {
            const char letter = NodeView::OfFolder(chain.back()).Letter();
            bits = letter >= 'A' && letter <= 'Z' ? m_rootBits[letter - 'A'] : 0;
            break;
        }
    }
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
    {
        bits = Step(memo, {*level, NodeView::OfFolder(*level).Letter()}, bits);
        memo.Add(*level, bits);
    }
    return bits;
}

void PathTermFolders::Evaluate(BYTE* const* folders, DWORD count)
{
    {
        Memo roots(0);
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            m_rootBits[letter - 'A'] = Step(roots, {nullptr, letter}, 0);
    }
    for (size_t i = 0; i < m_segments.size(); ++i)
    {
        if (m_segments[i].size() == 1 && m_segments[i][0].empty())
            m_everyFolder |= 2u << (2 * i);
    }
    const unsigned workers = count < kParallelFolders ? 1 : WorkerCount();
    std::vector<std::vector<Slot>> found(workers);
    const auto evaluate = [&](unsigned part, DWORD begin, DWORD end) {
        Memo memo(end - begin);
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
            if (const unsigned bits = Resolve(memo, folders[i]) & ~m_everyFolder; bits != 0)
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathTermFolders.h"

#include "NameMatcher.h"
#include "WorkerThreads.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

namespace orva::engine
{
namespace
{
// Deeper parent chains can only be loops (see ResultItems.cpp).
constexpr size_t kMaxPathDepth = 16384;
// The folders a worker takes at a time: below this many, one worker does all.
constexpr DWORD kFolderChunk = 1 << 12;
// How many folders ahead the records and the parents' words are asked for.
constexpr DWORD kPrefetchDistance = 8;

size_t PowerOfTwoAtLeast(size_t n)
{
    size_t size = 16;
    while (size < n)
        size *= 2;
    return size;
}
} // namespace

// The answers of every folder of the table by position, shared by the threads that
// evaluate them: a word per folder, kKnown set once its bits are in. Two threads may
// both walk up to a folder neither has answered yet; they store the same word.
class PathTermFolders::Memo
{
public:
    Memo(BYTE* const* folders, const FolderParents& parents)
        : folders(folders), parents(parents), m_words(new std::atomic<unsigned>[parents.Count()]())
    {
    }

    BYTE* const* const folders;
    const FolderParents& parents;

    // The folder's bits, or false when it has none yet.
    bool Find(DWORD position, unsigned& bits) const
    {
        const unsigned word = m_words[position].load(std::memory_order_relaxed);
        bits = word & ~kKnown;
        return (word & kKnown) != 0;
    }
    void Add(DWORD position, unsigned bits) { m_words[position].store(bits | kKnown, std::memory_order_relaxed); }
    void Prefetch(DWORD position) const { __builtin_prefetch(&m_words[position]); }

private:
    static constexpr unsigned kKnown = 1u << 31;
    std::unique_ptr<std::atomic<unsigned>[]> m_words;
};

// A thread's scratch of Resolve and NameIs, kept to spare an allocation per folder.
struct PathTermFolders::Scratch
{
    std::vector<DWORD> chain;
    std::vector<const BYTE*> path;
    std::array<char16_t, kMaxNameBytes> units;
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

bool PathTermFolders::NameIs(Scratch& scratch, Level level, Relation relation, std::u16string_view text) const
{
    if (text.empty())
        return relation != Relation::Equals ||
               (level.folder != nullptr && NodeView::OfFolder(level.folder).NameLength() == 0);
    std::u16string_view name;
    if (level.folder == nullptr)
    {
        // The root, "x:".
        scratch.units[0] = m_fold ? FoldCaseSimple(static_cast<char16_t>(level.letter)) : level.letter;
        scratch.units[1] = u':';
        name = {scratch.units.data(), 2};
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
        const int units = MultiByteToWideChar(CP_UTF8, 0, view.Name(), length, scratch.units.data(), kMaxNameBytes);
        if (m_fold)
        {
            for (int at = 0; at < units; ++at)
                scratch.units[at] = FoldCaseSimple(scratch.units[at]);
        }
        name = {scratch.units.data(), static_cast<size_t>(units)};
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

bool PathTermFolders::EndsWithHead(Scratch& scratch, size_t form, Level level) const
{
    const std::vector<std::u16string>& segments = m_segments[form];
    for (size_t k = segments.size();; --k)
    {
        if (k == 1)
            return NameIs(scratch, level, Relation::EndsWith, segments[0]);
        // Nothing stands before the root's "x:".
        if (level.folder == nullptr || !NameIs(scratch, level, Relation::Equals, segments[k - 1]))
            return false;
        level = level.Up();
    }
}

unsigned PathTermFolders::Step(Scratch& scratch, Level level, unsigned parentBits) const
{
    unsigned bits = 0;
    for (size_t i = 0; i < m_wholes.size(); ++i)
    {
        const bool endsWithHead = EndsWithHead(scratch, i, level);
        bool holds;
        if (level.folder == nullptr)
            holds = m_tails[i].empty() && endsWithHead; // "x:\" holds the text only as its head
        else if ((parentBits >> (2 * i) & 1u) != 0)
            holds = true;
        else if (m_tails[i].empty())
            holds = endsWithHead;
        else
            holds = (parentBits >> (2 * i) & 2u) != 0 && NameIs(scratch, level, Relation::StartsWith, m_tails[i]);
        bits |= (holds ? 1u : 0u) << (2 * i) | (endsWithHead ? 2u : 0u) << (2 * i);
    }
    return bits;
}

// The bits of "<path of folder>\\", remembering them and those of every folder above it.
unsigned PathTermFolders::Resolve(Memo& memo, Scratch& scratch, DWORD position) const
{
    std::vector<DWORD>& chain = scratch.chain;
    chain.clear();
    unsigned bits = 0;
    for (DWORD at = position;;)
    {
        if (memo.Find(at, bits))
            break;
        chain.push_back(at);
        at = memo.parents.Of(at);
        if (at == FolderParents::kNone || chain.size() >= kMaxPathDepth)
        {
            const char letter = NodeView::OfFolder(memo.folders[chain.back()]).Letter();
            bits = letter >= 'A' && letter <= 'Z' ? m_rootBits[letter - 'A'] : 0;
            break;
        }
    }
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
    {
        const BYTE* folder = memo.folders[*level];
        bits = Step(scratch, {folder, NodeView::OfFolder(folder).Letter()}, bits);
        memo.Add(*level, bits);
    }
    return bits;
}

// A folder whose chain of parents closes on itself has the path a result row shows: the
// chain walked up to where it closes, each folder once, below the drive of the last one
// (ResultItems.cpp). That path is not its parent's path and its name, so each such
// folder is walked on its own.
unsigned PathTermFolders::ResolveLooped(const Memo& memo, Scratch& scratch, DWORD position) const
{
    std::vector<const BYTE*>& path = scratch.path;
    path.clear();
    std::unordered_set<DWORD> walked;
    for (DWORD at = position; at != FolderParents::kNone && path.size() < kMaxPathDepth && walked.insert(at).second;
         at = memo.parents.Of(at))
        path.push_back(memo.folders[at]);
    const char letter = NodeView::OfFolder(path.back()).Letter();
    unsigned bits = letter >= 'A' && letter <= 'Z' ? m_rootBits[letter - 'A'] : 0;
    for (size_t level = path.size(); level-- > 0;)
        bits = Step(scratch, {path[level], letter, path.data() + level + 1, path.size() - level - 1}, bits);
    return bits;
}

void PathTermFolders::Evaluate(BYTE* const* folders, const FolderParents& parents)
{
    {
        Scratch scratch;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            m_rootBits[letter - 'A'] = Step(scratch, {nullptr, letter}, 0);
    }
    for (size_t i = 0; i < m_segments.size(); ++i)
    {
        if (m_segments[i].size() == 1 && m_segments[i][0].empty())
            m_everyFolder |= 2u << (2 * i);
    }
    const DWORD count = parents.Count();
    Memo memo(folders, parents);
    std::vector<Scratch> scratch(WorkerCount());
    // The folders are taken parents first, in chunks handed to whichever worker is free;
    // the records and the parents' words are asked for a few folders ahead. A parent in a
    // chunk that another worker has not answered yet is answered on the way up.
    const std::vector<DWORD>& order = parents.Order();
    ForEachChunk(parents.Reaching(), kFolderChunk, [&](unsigned worker, DWORD begin, DWORD end) {
        for (DWORD i = begin; i < end; ++i)
        {
            if (i + kPrefetchDistance < end)
            {
                const DWORD ahead = order[i + kPrefetchDistance];
                __builtin_prefetch(folders[ahead] + kFolderParentOffset);
                if (const DWORD parent = parents.Of(ahead); parent != FolderParents::kNone)
                    memo.Prefetch(parent);
            }
            Resolve(memo, scratch[worker], order[i]);
        }
    });
    for (DWORD i = parents.Reaching(); i < count; ++i)
        memo.Add(order[i], ResolveLooped(memo, scratch[0], order[i]));
    // The folders with some bit set, usually few, go into the table the scan asks.
    std::vector<DWORD> found;
    for (DWORD i = 0; i < count; ++i)
    {
        unsigned bits = 0;
        memo.Find(i, bits);
        if ((bits & ~m_everyFolder) != 0)
            found.push_back(i);
    }
    if (found.empty())
        return;
    m_answers.assign(PowerOfTwoAtLeast(2 * found.size()), 0);
    m_mask = m_answers.size() - 1;
    for (const DWORD position : found)
    {
        unsigned bits = 0;
        memo.Find(position, bits);
        const size_t hash = HashOf(folders[position]);
        m_filter[hash / 64 % kFilterWords] |= uint64_t{1} << (hash % 64);
        size_t at = hash & m_mask;
        while (m_answers[at] != 0)
            at = (at + 1) & m_mask;
        m_answers[at] = reinterpret_cast<uintptr_t>(folders[position]) | uint64_t{bits & ~m_everyFolder} << kBitsShift;
    }
}

namespace
{
void Collect(const QueryNode& node, BYTE* const* folders, const std::function<const FolderParents&()>& parents,
             PathTermAnswers& answers)
{
    if (node.kind == QueryNode::Kind::Text && node.path)
    {
        auto term = std::make_unique<PathTermFolders>(node);
        term->Evaluate(folders, parents());
        answers.emplace(&node, std::move(term));
    }
    for (const QueryNode& child : node.children)
        Collect(child, folders, parents, answers);
}
} // namespace

PathTermAnswers EvaluatePathTerms(const QueryNode& tree, BYTE* const* folders,
                                  const std::function<const FolderParents&()>& parents)
{
    PathTermAnswers answers;
    Collect(tree, folders, parents, answers);
    return answers;
}
} // namespace orva::engine

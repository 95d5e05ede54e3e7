// SPDX-License-Identifier: GPL-3.0-or-later
// The holder that builds a new index beside the searched one and swaps it in: a scripted
// volume that changes between two enumerations, rows of the last query across a swap,
// and queries with row fetches on another thread during repeated swaps (also run under
// ThreadSanitizer and AddressSanitizer).
#include "EngineTestSupport.h"

#include "orva/IndexHolder.h"

#include <atomic>
#include <memory>
#include <thread>

using namespace orva::enginetest;

namespace
{
const std::vector<Entry> kBefore{
    {0x0001000000000040ull, kRootFrn, true, u"Projects"},
    {0x0001000000000041ull, 0x0001000000000040ull, false, u"old-plan.txt"},
    {0x0001000000000042ull, kRootFrn, false, u"plan-notes.txt"},
};
const std::vector<Entry> kAfter{
    {0x0001000000000040ull, kRootFrn, true, u"Projects"},
    {0x0001000000000043ull, 0x0001000000000040ull, false, u"new-plan.txt"},
    {0x0001000000000042ull, kRootFrn, false, u"plan-notes.txt"},
};

// Volume S: whose enumeration gives kBefore, or kAfter once `changed` is set.
std::shared_ptr<std::atomic<bool>> AddChangingVolume()
{
    auto changed = std::make_shared<std::atomic<bool>>(false);
    pt::ScriptedVolume volume = VolumeWith('S', 0x5555, kBefore);
    auto before = volume.enumerate;
    auto after = VolumeWith('S', 0x5555, kAfter).enumerate;
    volume.enumerate = [changed, before, after](const MFT_ENUM_DATA_V0& request, DWORD size)
    { return changed->load() ? after(request, size) : before(request, size); };
    pt::AddScriptedVolume(std::move(volume));
    return changed;
}

void RegisterS(COrvaService& service)
{
    service.AddVolume(0x5555, VolumeNameOf('S').c_str(), 1 << 20, 1 << 16, 0, TRUE);
}

std::u16string RowName(CIndexHolder& holder, DWORD row)
{
    CResultRow out;
    return holder.FetchRow(row, &out) ? out.name : u"(none)";
}

using IndexHolderTest = EngineFixture;
} // namespace

TEST_F(IndexHolderTest, SwapShowsTheChangedVolumeAndKeepsTheLastQuerysRows)
{
    const auto changed = AddChangingVolume();
    CIndexHolder holder;
    EXPECT_EQ(holder.Query(u"plan", 0), 0u) << "no index before the first build";
    holder.Rebuild(RegisterS);
    ASSERT_EQ(holder.Query(u"old-plan", 0), 1u);

    changed->store(true);
    holder.Rebuild(RegisterS);
    EXPECT_EQ(holder.Generation(), 2u);
    // The rows of the query made before the swap are still those it counted.
    EXPECT_EQ(RowName(holder, 0), u"old-plan.txt");

    EXPECT_EQ(holder.Query(u"old-plan", 0), 0u);
    ASSERT_EQ(holder.Query(u"new-plan", 0), 1u);
    CResultRow row;
    ASSERT_TRUE(holder.FetchRow(0, &row));
    EXPECT_EQ(row.FullPath(), u"S:\\Projects\\new-plan.txt");
    EXPECT_EQ(holder.Query(u"plan", 0), 2u);
}

// Each rebuild holds exactly the volumes it registers: one left out is gone after the
// swap, and Current() tells what the build made.
TEST_F(IndexHolderTest, RebuildHoldsOnlyTheVolumesRegisteredThen)
{
    AddChangingVolume();
    pt::AddScriptedVolume(VolumeWith('T', 0x7777, {{0x0001000000000050ull, kRootFrn, false, u"t-plan.txt"}}));
    CIndexHolder holder;
    EXPECT_EQ(holder.Current(), nullptr);
    holder.Rebuild(
        [](COrvaService& service)
        {
            RegisterS(service);
            service.AddVolume(0x7777, VolumeNameOf('T').c_str(), 1 << 20, 1 << 16, 0, TRUE);
        });
    EXPECT_EQ(holder.Query(u"plan", 0), 3u);
    BOOL indexed = FALSE;
    ULONGLONG damaged = 0;
    ASSERT_NE(holder.Current(), nullptr);
    EXPECT_TRUE(holder.Current()->GetVolumeBuildState('T', &indexed, &damaged) && indexed);

    holder.Rebuild(RegisterS);
    EXPECT_EQ(holder.Query(u"plan", 0), 2u);
    EXPECT_EQ(holder.Query(u"t-plan", 0), 0u);
    EXPECT_FALSE(holder.Current()->GetVolumeBuildState('T', &indexed, &damaged));
    EXPECT_EQ(holder.Current()->GetItemCount(), holder.Query(u"", 0));
}

// A reader thread queries and fetches every row while the main thread swaps in new
// indexes: each answer's rows are whole and match, whichever index answered.
TEST_F(IndexHolderTest, ThreadQueriesAndRowsDuringRepeatedSwaps)
{
    const auto changed = AddChangingVolume();
    CIndexHolder holder;
    holder.Rebuild(RegisterS);
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                const DWORD count = holder.Query(u"plan", 0);
                EXPECT_EQ(count, 2u);
                for (DWORD row = 0; row < count; ++row)
                {
                    const std::u16string name = RowName(holder, row);
                    EXPECT_NE(name.find(u"plan"), std::u16string::npos) << Utf8(name);
                }
                ++answers;
            }
        });
    // At least 40 swaps, and at least 20 answers while they happen.
    unsigned swaps = 0;
    for (; swaps < 40 || answers.load() < 20; ++swaps)
    {
        changed->store(swaps % 2 == 0);
        holder.Rebuild(RegisterS);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(holder.Generation(), swaps + 1);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Volume registration and the change journal on scripted volumes.
#include "EngineTestSupport.h"

using orva::enginetest::EngineFixture;
using orva::enginetest::VolumeNameOf;
using orva::enginetest::VolumeWith;
namespace pt = orva::platform::testing;
using Access = OrvaServiceTestAccess;

namespace
{
using VolumeTest = EngineFixture;

// Passes 0x800000 and 0x100000 as journal maximum size and allocation delta.
// MissingJournalIsCreatedAndQueriedAgain finds these in the create request.
BOOL Add(COrvaService& service, DWORD serial, char letter)
{
    return service.AddVolume(serial, VolumeNameOf(letter).c_str(), 0x800000, 0x100000, 0, FALSE);
}
} // namespace

// Each case changes one property of a volume that is otherwise accepted. AddVolume's answer and
// VolumeExists must agree, and no handle may stay open on either outcome. "ntfs" passes, so the
// file system name is matched without regard to case. A volume with no letter or with '[' is
// refused, since slots are kept by drive letter.
TEST_F(VolumeTest, AddVolumeDecidesByVolumeProperties)
{
    struct Case
    {
        const char* what;
        void (*script)(pt::ScriptedVolume&);
        bool accepted;
    };
    const Case cases[] = {
        {"plain NTFS", [](pt::ScriptedVolume&) {}, true},
        {"ntfs in lower case", [](pt::ScriptedVolume& v) { v.fileSystem = u"ntfs"; }, true},
        {"FAT32", [](pt::ScriptedVolume& v) { v.fileSystem = u"FAT32"; }, false},
        {"exFAT", [](pt::ScriptedVolume& v) { v.fileSystem = u"exFAT"; }, false},
        {"device cannot be opened", [](pt::ScriptedVolume& v) { v.deviceOpens = false; }, false},
        {"root directory cannot be opened", [](pt::ScriptedVolume& v) { v.rootOpens = false; }, false},
        {"journal ID 0", [](pt::ScriptedVolume& v) { v.journal.UsnJournalID = 0; }, false},
        {"no journal, creation refused",
         [](pt::ScriptedVolume& v) {
             v.journalQuerySucceeds = false;
             v.journalCreateSucceeds = false;
         },
         false},
        {"no drive letter, mounted in a folder",
         [](pt::ScriptedVolume& v) {
             v.letter = 0;
             v.mountPoints = {"/mnt/data"};
         },
         false},
        {"letter outside A to Z", [](pt::ScriptedVolume& v) { v.letter = '['; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the previous case's volume, so only this case's volume answers.
        pt::ClearScriptedVolumes();
        pt::ScriptedVolume volume = VolumeWith('S', 0x1234, {});
        c.script(volume);
        pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
        COrvaService service;
        EXPECT_EQ(service.AddVolume(0x1234, VolumeNameOf('S').c_str(), 0x800000, 0x100000, 0, FALSE),
                  c.accepted ? TRUE : FALSE);
        EXPECT_EQ(service.VolumeExists(0x1234), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(log.openHandles, 0);
    }
}

TEST_F(VolumeTest, ExistingJournalIsKeptAsItIs)
{
    pt::ScriptedVolume volume = VolumeWith('S', 0x1234, {});
    // The fields follow USN_JOURNAL_DATA_V0: ID 77, NextUsn 5000 and MaximumSize 12345. The
    // service keeps 12345 rather than the 0x800000 that Add asks for.
    volume.journal = {77, 0, 5000, 0, 0x7FFF0000, 12345, 678};
    pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
    COrvaService service;
    ASSERT_TRUE(Add(service, 0x1234, 'S'));
    EXPECT_TRUE(log.creates.empty());
    const USN_JOURNAL_DATA_V0& data = Access::Volume(service, 'S')->GetJournalData();
    EXPECT_EQ(data.UsnJournalID, 77u);
    EXPECT_EQ(data.NextUsn, 5000);
    EXPECT_EQ(data.MaximumSize, 12345u);
}

// The first query fails, so the service creates a journal with Add's sizes and queries again. That
// gives two queries and one create, and the stored data shows 0x800000.
TEST_F(VolumeTest, MissingJournalIsCreatedAndQueriedAgain)
{
    pt::ScriptedVolume volume = VolumeWith('S', 0x1234, {});
    volume.journalQuerySucceeds = false;
    pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
    COrvaService service;
    ASSERT_TRUE(Add(service, 0x1234, 'S'));
    ASSERT_EQ(log.creates.size(), 1u);
    EXPECT_EQ(log.creates[0].MaximumSize, 0x800000u);
    EXPECT_EQ(log.creates[0].AllocationDelta, 0x100000u);
    EXPECT_EQ(log.queries, 2);
    EXPECT_EQ(Access::Volume(service, 'S')->GetJournalData().MaximumSize, 0x800000u);
}

// D is added before C, yet each letter's slot holds its own serial. Slots therefore follow
// letters, not the order of adding.
TEST_F(VolumeTest, SlotsFollowDriveLettersAndSerialsAreUnique)
{
    pt::AddScriptedVolume(VolumeWith('D', 0xD, {}));
    pt::AddScriptedVolume(VolumeWith('C', 0xC, {}));
    COrvaService service;
    ASSERT_TRUE(Add(service, 0xD, 'D'));
    ASSERT_TRUE(Add(service, 0xC, 'C'));
    EXPECT_EQ(Access::Volume(service, 'C')->GetSerialNumber(), 0xCu);
    EXPECT_EQ(Access::Volume(service, 'D')->GetSerialNumber(), 0xDu);
    EXPECT_EQ(Access::Volume(service, 'D')->GetRootFrn(), orva::enginetest::kRootFrn);

    // The same serial under another volume name is refused; slot C keeps its volume.
    CChangeJournal* before = Access::Volume(service, 'C');
    // Serial 0xC is already registered under C:, so registering it under D's name fails. The check
    // that follows shows C:'s object pointer is untouched.
    EXPECT_FALSE(Add(service, 0xC, 'D'));
    EXPECT_EQ(Access::Volume(service, 'C'), before);
    // A drive root is no volume name: the mount paths of "C:\" cannot be looked up.
    EXPECT_FALSE(service.AddVolume(0xCC, u"C:\\", 0x800000, 0x100000, 0, FALSE));
}

// Drive letter D now belongs to another volume: the new one takes the slot and the
// earlier object is deleted with it.
TEST_F(VolumeTest, NewVolumeUnderATakenLetterReplacesTheEarlierOne)
{
    // A second scripted volume on D with another serial must evict 0xD1 from the service.
    pt::AddScriptedVolume(VolumeWith('D', 0xD1, {}));
    COrvaService service;
    ASSERT_TRUE(Add(service, 0xD1, 'D'));
    pt::AddScriptedVolume(VolumeWith('D', 0xD2, {}));
    ASSERT_TRUE(Add(service, 0xD2, 'D'));
    EXPECT_FALSE(service.VolumeExists(0xD1));
    EXPECT_TRUE(service.VolumeExists(0xD2));
    EXPECT_EQ(Access::Volume(service, 'D')->GetSerialNumber(), 0xD2u);
}

TEST_F(VolumeTest, JournalOperationsSendWhatTheyShould)
{
    // The journal is built directly with zero sizes. Create leaves its data empty (ID 0) even
    // though the scripted volume has a journal with ID 99.
    pt::ScriptedVolume volume = orva::enginetest::BareVolume('S', 0x1234);
    volume.enumAnswers = {{pt::EnumHeader(0x78)}};
    volume.journal.UsnJournalID = 99;
    volume.journal.NextUsn = 4242;
    pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
    CChangeJournal* journal = nullptr;
    ASSERT_TRUE(CChangeJournal::Create(VolumeNameOf('S').c_str(), 0x1234, 0, 0, 0, FALSE, journal));
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->GetDriverLetter(), 'S');
    EXPECT_EQ(journal->GetJournalData().UsnJournalID, 0u);

    // DisableUsn on zero journal data queries first, then deletes what it found.
    journal->DisableUsn();
    EXPECT_EQ(log.queries, 1);
    ASSERT_EQ(log.deletes.size(), 1u);
    EXPECT_EQ(log.deletes[0].UsnJournalID, 99u);
    EXPECT_EQ(log.deletes[0].DeleteFlags, USN_DELETE_FLAG_DELETE);
    EXPECT_EQ(journal->GetJournalData().UsnJournalID, 0u);

    // The script holds a single enumeration answer. The request starting at 0x77 gets it, and the
    // next at 0x78 finds the script used up and returns 0.
    ASSERT_TRUE(journal->EnableUsn(1 << 20, 1 << 16)); // creates a journal again
    ASSERT_TRUE(journal->Open());
    BYTE buffer[4096];
    EXPECT_GT(journal->EnumUsnData(0x77, buffer, sizeof buffer), 0u);
    EXPECT_EQ(journal->EnumUsnData(0x78, buffer, sizeof buffer), 0u); // end of the script
    journal->Close();
    ASSERT_EQ(log.enumRequests.size(), 2u);
    EXPECT_EQ(log.enumRequests[0].StartFileReferenceNumber, 0x77u);
    EXPECT_EQ(log.enumRequests[0].LowUsn, 0);
    // HighUsn is the scripted journal's NextUsn, so the enumeration spans USNs from 0 up to the
    // journal's current position.
    EXPECT_EQ(log.enumRequests[0].HighUsn, 4242);
    // After Close, every handle the journal opened during the test has been released.
    EXPECT_EQ(log.openHandles, 0);
    delete journal;
}

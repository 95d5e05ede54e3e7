// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MessageBox.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{
// Every text and type the recording handler received, in call order; the test clears it first so
// earlier runs leave nothing behind.
std::vector<std::pair<std::u16string, UINT>> g_shown;

// Takes the place of a dialog: it records the call and answers IDYES whatever buttons the type
// asks for.
int RecordingHandler(LPCWSTR text, UINT type)
{
    g_shown.emplace_back(text, type);
    return IDYES;
}
} // namespace

TEST(MessageBox, InstalledHandlerAnswersAndIsSwappedBack)
{
    g_shown.clear();
    // AfxSetMessageBoxHandler returns the handler it replaces, so the test can put the earlier one
    // back when it ends.
    const MessageBoxHandler previous = AfxSetMessageBoxHandler(RecordingHandler);
    EXPECT_EQ(AfxMessageBox(u"EQU"), IDYES);
    EXPECT_EQ(AfxMessageBox(u"\u662F\u5426?", MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(g_shown.size(), 2u);
    // A call given only a text reaches the handler with MB_OK as its type.
    EXPECT_EQ(g_shown[0], std::make_pair(std::u16string(u"EQU"), MB_OK));
    EXPECT_EQ(g_shown[1].second, MB_YESNO | MB_ICONQUESTION);
    // Putting the earlier handler back returns the one just removed, which shows RecordingHandler
    // was the one installed.
    EXPECT_EQ(AfxSetMessageBoxHandler(previous), RecordingHandler);
}

TEST(MessageBox, WithoutHandlerWritesToStandardErrorAndAgreesToNothing)
{
    // With no handler, the text goes to standard error as UTF-8 followed by a newline, and the
    // answer is the refusing button of the type: IDOK for MB_OK, IDNO for yes/no and IDCANCEL for
    // OK/cancel.
    const MessageBoxHandler previous = AfxSetMessageBoxHandler(nullptr);
    const struct
    {
        UINT type;
        int answer;
    } cases[] = {{MB_OK, IDOK}, {MB_YESNO | MB_ICONQUESTION, IDNO}, {MB_OKCANCEL, IDCANCEL}};
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(AfxMessageBox(u"\u4E2D EQU", c.type), c.answer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "\xE4\xB8\xAD EQU\n");
    }
    AfxSetMessageBoxHandler(previous);
}

TEST(FileException, CarriesOsErrorAndFileName)
{
    // what() joins the UTF-8 file name and the system message for the OS error with ": ".
    const CFileException error(CFileException::sharingViolation, EAGAIN, u"Perf.log");
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(error.m_lOsError, EAGAIN);
    EXPECT_EQ(error.m_strFileName, u"Perf.log");
    EXPECT_STREQ(error.what(), "Perf.log: Resource temporarily unavailable");
    // A non-ASCII file name appears in what() as its UTF-8 bytes.
    const CFileException full(CFileException::diskFull, ENOSPC, u"\u65E5\u5FD7.log");
    EXPECT_STREQ(full.what(), "\xE6\x97\xA5\xE5\xBF\x97.log: No space left on device");
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxRecorder.h"
#include "DialogUnits.h"
#include "OrvaDesktopDlg.h"
#include "ScratchFolder.h"
#include "SearchDialog.h"
#include "SingleInstance.h"
#include "Shockwaveflash_ads.h"
#include "StatusText.h"
#include "TabCtrl.h"
#include "VolumeSettings.h"

#include "platform/testing/ScriptedVolume.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QThread>

#include <atomic>

namespace
{
// The first-run question's text, compared character for character with the text of the box the
// window shows.
const QString kQuestion = QStringLiteral("当前尚没有开启奥瓦文件搜索服务，是否立即启用？");
// The address the banner must ask for first; it resolves nowhere, so the load fails and no movie
// is kept.
const QString kBannerMovie = QStringLiteral("http://ads.example.invalid/200906/16/178843_sy-dt.swf");

// What LayoutControls must produce for the window's current size.
struct ExpectedLayout
{
    // Each rectangle is in its parent's coordinates: the page's in the tab control's, the others
    // in the window's.
    QRect banner, logo, tabCtrl, page, statusBar;
};

// Rebuilds the layout from the window's current size: 12-unit margins, a 600 x 75 banner at top
// left, a 208 x 100 logo at top right, and the tab control from y 97 down to 12 above the status
// bar. For an 800 x 600 window with a 20-high status bar, bottom is 580, the logo sits at x 580
// and the tab control is 776 x 471.
ExpectedLayout Expect(const COrvaDesktopDlg& window)
{
    const int statusHeight = window.StatusBar()->sizeHint().height();
    const int width = window.width();
    const int bottom = window.height() - statusHeight;
    ExpectedLayout layout;
    layout.statusBar = QRect(0, bottom, width, statusHeight);
    layout.banner = QRect(12, 12, 600, 75);
    layout.logo = QRect(width - 12 - 208, 12, 208, 100);
    layout.tabCtrl = QRect(12, 97, width - 24, bottom - 12 - 97);
    const int itemHeight = window.TabCtrl()->GetItemRect(0).height();
    // The page sits in the tab control below its tab row, 2 from the left and itemHeight + 4 from
    // the top, 6 narrower and itemHeight + 8 shorter. A 776 x 471 control with 20-high tabs gives
    // a 770 x 443 page at (2, 24).
    layout.page =
        QRect(2, itemHeight + 4, layout.tabCtrl.width() - 6, layout.tabCtrl.height() - itemHeight - 8);
    return layout;
}

QHeaderView* Columns(const COrvaDesktopDlg& window)
{
    return static_cast<CSearchDialog*>(window.Page(0))->ResultList()->horizontalHeader();
}

void VerifyLayout(const COrvaDesktopDlg& window, const ExpectedLayout& expected)
{
    // Both pages must have the same rectangle, whether shown or hidden.
    QCOMPARE(window.FlashAds()->geometry(), expected.banner);
    QCOMPARE(window.Logo()->geometry(), expected.logo);
    QCOMPARE(window.TabCtrl()->geometry(), expected.tabCtrl);
    QCOMPARE(window.Page(0)->geometry(), expected.page);
    QCOMPARE(window.Page(1)->geometry(), expected.page);
    QCOMPARE(window.StatusBar()->geometry(), expected.statusBar);
}
} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test, so scripted volumes and the saved geometry or column widths of one
    // test do not reach the next.
    void cleanup()
    {
        orva::platform::testing::ClearScriptedVolumes();
        QSettings().clear();
    }

    // The question is asked only when VolumeCount reads as 0 by ParseInt32's rules. An absent key,
    // "abc" and "0x5" (the x ends the number) read as 0; "-1" and "3abc" do not.
    void firstRunQuestionFollowsVolumeCount_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("asked");
        QTest::newRow("absent") << false << QString() << true;
        QTest::newRow("0") << true << "0" << true;
        QTest::newRow("text") << true << "abc" << true;
        QTest::newRow("0x5") << true << "0x5" << true;
        QTest::newRow("3") << true << "3" << false;
        QTest::newRow("blanks 3") << true << "  3" << false;
        QTest::newRow("3abc") << true << "3abc" << false;
        QTest::newRow("-1") << true << "-1" << false;
    }
    void firstRunQuestionFollowsVolumeCount()
    {
        QFETCH(bool, present);
        QFETCH(QString, value);
        QFETCH(bool, asked);
        ScratchFolder folder;
        // The absent row writes no settings file at all.
        if (present)
            folder.SetVolumeCount(value);
        BoxRecorder boxes(IDNO);
        COrvaDesktopDlg window;
        window.OnInitDialog();
        if (!asked)
        {
            QVERIFY(boxes.boxes.isEmpty());
            return;
        }
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, kQuestion);
        QCOMPARE(boxes.boxes[0].type, UINT(MB_YESNO | MB_ICONQUESTION));
    }

    void answeringNoWritesNothingAndStillShowsThePages()
    {
        ScratchFolder folder;
        BoxRecorder boxes(IDNO);
        COrvaDesktopDlg window;
        window.OnInitDialog();
        // Answering no must not create the settings file, yet both tabs and pages are still built
        // and the status bar starts empty.
        QVERIFY(!folder.SettingsFileExists());
        QCOMPARE(window.TabCtrl()->GetItemCount(), 2);
        QVERIFY(window.Page(0) != nullptr && window.Page(1) != nullptr);
        QCOMPARE(window.StatusText(), QString());
    }

    // The discovery completes before the pages exist, so the search page finds its result.
    void answeringYesDiscoversBeforeThePagesExist()
    {
        ScratchFolder folder;
        // A volume the scripted platform enumerates, so the discovery has at least this one volume
        // to write.
        orva::platform::testing::ScriptedVolume ntfs;
        ntfs.letter = 'S';
        ntfs.volumeName = u"\\\\?\\Volume{5c1a7ed0-0000-0000-0000-0000000000a1}\\";
        orva::platform::testing::AddScriptedVolume(ntfs);

        COrvaDesktopDlg window;
        bool pagesAtQuestion = true;
        // The callback runs while the question is open and records whether the search page exists
        // yet.
        BoxRecorder boxes(IDYES, [&] { pagesAtQuestion = window.Page(0) != nullptr; });
        window.OnInitDialog();
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(!pagesAtQuestion);

        const std::u16string path = ToWide(folder.SettingsFile());
        const LONG count = ReadVolumeCount(path.c_str());
        // At least one rather than exactly one, since other volumes may be enumerated too; every
        // section is searched for the scripted volume's name.
        QVERIFY(count >= 1);
        bool found = false;
        for (LONG i = 0; i < count; ++i)
        {
            CVolumeSettings settings;
            ReadVolumeSettings(path.c_str(), static_cast<DWORD>(i), settings);
            found = found || std::u16string(settings.VolumeRootPath) == ntfs.volumeName;
        }
        QVERIFY(found);
    }

    void tabsInOrderAndTheSearchPageShownAtStart()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.TabCtrl()->GetItemCount(), 2);
        QCOMPARE(window.TabCtrl()->GetItemText(0), QStringLiteral("闪电搜索"));
        QCOMPARE(window.TabCtrl()->GetItemText(1), QStringLiteral("高级设置"));
        QCOMPARE(window.TabCtrl()->GetCurSel(), 0);
        QVERIFY(window.Page(0)->isVisible());
        QVERIFY(!window.Page(1)->isVisible());
        QCOMPARE(window.Page(0)->parentWidget(), window.TabCtrl());
        QCOMPARE(window.Page(1)->parentWidget(), window.TabCtrl());
        QCOMPARE(window.windowTitle(), QStringLiteral("奥瓦文件搜索 (Alpha 0.1版)"));

        // Back on the search page from the settings page, typing goes to the keyword box.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* keywordBox = window.Page(0)->findChild<QLineEdit*>(QStringLiteral("keywordBox"));
        QCOMPARE(QApplication::focusWidget(), keywordBox);
        // Each switch is SetCurSel followed by NotifySelChange. Focus is moved to the tabs while
        // the settings page shows, so the last check proves that returning to page 0 puts it back
        // in the keyword box.
        for (const int tab : {1, 0})
        {
            window.TabCtrl()->SetCurSel(tab);
            window.TabCtrl()->NotifySelChange();
            if (tab == 1)
                window.TabCtrl()->setFocus();
        }
        QCOMPARE(QApplication::focusWidget(), keywordBox);
    }

    void escapeOnTheTabsKeepsTheWindowOpen()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.TabCtrl()->setFocus();
        // Escape must not close the window: it stays visible, result() keeps its initial Rejected,
        // and the search page is still shown.
        QTest::keyClick(window.TabCtrl(), Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY(window.Page(0)->isVisible());
    }

    void layoutFollowsEveryResize()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        // The template's 562 x 383 dialog units in the dialog font's base units.
        const QSize base = DialogBaseUnits(window.font());
        // The size is checked before OnInitDialog, so construction alone sets it. Dialog units
        // convert with rounding: with 8 x 16 base units, (562 * 8 + 2) / 4 = 1124 by (383 * 16 +
        // 4) / 8 = 766.
        QCOMPARE(window.size(), QSize((562 * base.width() + 2) / 4, (383 * base.height() + 4) / 8));
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        VerifyLayout(window, Expect(window));
        // The tab control's top stays at 97 for every size.
        QCOMPARE(window.TabCtrl()->y(), 97);

        // One larger and one smaller size; Expect reads the new size each time.
        window.resize(1100, 760);
        VerifyLayout(window, Expect(window));
        window.resize(700, 420);
        VerifyLayout(window, Expect(window));
    }

    // Shrunk as far as it goes, the window still shows every piece whole: the banner beside
    // the logo, the search page's keyword row, the settings page's buttons, the status bar.
    void minimumSizeClipsNothing()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A size below the minimum is raised to MinimumWindowSize.
        window.resize(48, 48);
        QCOMPARE(window.size(), window.MinimumWindowSize());
        VerifyLayout(window, Expect(window));
        // right() and bottom() are inclusive, so a strict < means the two rectangles share no
        // pixel.
        QVERIFY(window.FlashAds()->geometry().right() < window.Logo()->geometry().left());
        QVERIFY(window.TabCtrl()->geometry().bottom() < window.StatusBar()->geometry().top());
        for (int index = 0; index < COrvaDesktopDlg::kPageCount; ++index)
        {
            window.TabCtrl()->SetCurSel(index);
            window.TabCtrl()->NotifySelChange();
            QWidget* page = window.Page(index);
            QVERIFY(page->isVisible());
            // Every visible descendant is checked, not just direct children. The translation moves
            // each geometry from its parent's coordinates into the page's, and the object name
            // labels a failure.
            for (const QWidget* control : page->findChildren<QWidget*>())
                if (control->isVisible())
                    QVERIFY2(page->rect().contains(control->geometry().translated(control->mapTo(page, QPoint()) - control->pos())),
                             qPrintable(control->objectName()));
        }
    }

    // The first start fits a small screen's available area; a later start comes back at
    // the size and place the last one closed with, columns included.
    void firstGeometryFitsAndLaterStartsRestore()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        // Cleared so the first window starts with no saved geometry and takes its default place.
        QSettings().clear();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        int pathWidth = 0;
        {
            COrvaDesktopDlg window;
            window.OnInitDialog();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY2(available.contains(window.frameGeometry()),
                     qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
            // Offsets from the minimum size and the screen corner make restored values
            // distinguishable from defaults.
            window.resize(window.MinimumWindowSize() + QSize(20, 10));
            window.move(available.topLeft() + QPoint(30, 20));
            Columns(window)->resizeSection(0, 123);
            // The path column gets whatever width the window gives it after column 0 changes, and
            // the second start must restore that same width.
            pathWidth = Columns(window)->sectionSize(1);
            window.close();
        }
        COrvaDesktopDlg window;
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), window.MinimumWindowSize() + QSize(20, 10));
        QCOMPARE(window.pos(), available.topLeft() + QPoint(30, 20));
        QCOMPARE(Columns(window)->sectionSize(0), 123);
        QCOMPARE(Columns(window)->sectionSize(1), pathWidth);
    }

    // A second start reaches the first, whose minimised window comes back in front.
    void secondStartRaisesTheRunningWindow()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        // The process id keeps the instance name apart from other test runs on the same machine.
        const QString name = QStringLiteral("orva-test-%1").arg(QCoreApplication::applicationPid());
        CSingleInstance first(name);
        // False: no instance runs yet, so this one stays the running one.
        QVERIFY(!first.HandOverToRunning());
        COrvaDesktopDlg window;
        window.OnInitDialog();
        connect(&first, &CSingleInstance::ShowRequested, &window, &COrvaDesktopDlg::ShowInFront);
        window.showMinimized();
        // A minimised window may never be reported exposed, hence the alternative.
        QVERIFY(QTest::qWaitForWindowExposed(&window) || window.isMinimized());

        CSingleInstance second(name);
        // True: the second start hands over to the first, whose ShowRequested brings the window
        // back. QTRY_VERIFY polls because that arrives through the event loop.
        QVERIFY(second.HandOverToRunning());
        QTRY_VERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }

    // Two passes at start-up, one per resize.
    void bannerLoadsAndPlaysOnEveryLayoutPass()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        QSignalSpy loads(window.FlashAds(), &CShockwaveflash_ads::LoadStarted);
        QSignalSpy plays(window.FlashAds(), &CShockwaveflash_ads::PlayStarted);
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // One load and one play for each of the two start-up layout passes; each later resize adds
        // one of each, so two resizes make 4.
        QCOMPARE(loads.size(), 2);
        QCOMPARE(plays.size(), 2);
        QCOMPARE(loads.at(0).at(0).toUrl(), QUrl(kBannerMovie));
        // The address's path must survive QUrl parsing unchanged.
        QCOMPARE(QUrl(kBannerMovie).path(), QStringLiteral("/200906/16/178843_sy-dt.swf"));

        window.resize(900, 600);
        window.resize(950, 640);
        QCOMPARE(loads.size(), 4);
        QCOMPARE(plays.size(), 4);
        // The banner server resolves nowhere: the built-in banner stays, the window is free.
        QVERIFY(!window.FlashAds()->HasMovie());
    }

    void minimisedWindowDrawsItsIconInTheMiddle()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setWindowState(Qt::WindowMinimized);
        // Some window systems ignore a minimise request; the test is skipped there rather than
        // failed.
        if (!window.isMinimized())
            QSKIP("this platform does not minimise windows");
        const int size = window.style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, &window);
        const QImage icon = window.windowIcon().pixmap(size).toImage();
        // The window's own painting; what covers it (its children) is the window system's affair.
        QImage painted(window.size(), QImage::Format_ARGB32);
        // Only the window's own painting and background are drawn, without its children.
        window.render(&painted, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // The icon is centred, rounding up on odd margins: a 160 x 120 window with a 32-pixel icon
        // puts its corner at (64, 44).
        const QPoint origin((window.width() - size + 1) / 2, (window.height() - size + 1) / 2);
        for (const QPoint inside :
             {QPoint(size / 2, size / 2), QPoint(size / 3, size / 2), QPoint(size / 2, size / 4)})
            QCOMPARE(painted.pixelColor(origin + inside), icon.pixelColor(inside));
        // The centre pixel must differ from the background at (2, 2), so a blank window cannot
        // pass the comparisons above.
        QVERIFY(painted.pixelColor(origin + QPoint(size / 2, size / 2)) != painted.pixelColor(2, 2));
    }

    void movieEventsAreAnsweredWithTheirTexts()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        // Created after OnInitDialog, so only the boxes from the two events below are recorded.
        BoxRecorder boxes;
        // Each banner event is answered with one MB_OK box showing the command name or the call's
        // request text, in the order they arrive.
        emit window.FlashAds()->FSCommand(QStringLiteral("openUrl"), QStringLiteral("http://x.invalid/"));
        emit window.FlashAds()->FlashCall(QStringLiteral("<invoke name=\"ping\"/>"));
        QCOMPARE(boxes.Texts(),
                 QStringList({QStringLiteral("openUrl"), QStringLiteral("<invoke name=\"ping\"/>")}));
        QCOMPARE(boxes.boxes[0].type, UINT(MB_OK));
        QCOMPARE(boxes.boxes[1].type, UINT(MB_OK));
    }

    void statusTextsReplaceEachOther()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        // Each text replaces the previous one rather than adding to it.
        SendStatusText(&window, QStringLiteral("正在建立索引..."));
        QCOMPARE(window.StatusText(), QStringLiteral("正在建立索引..."));
        SendStatusText(&window, QStringLiteral("共有符合的项目 12 个"));
        QCOMPARE(window.StatusText(), QStringLiteral("共有符合的项目 12 个"));
    }

    // A worker may drop its text as soon as the send returns: the text is in the bar by then.
    void statusTextFromAnotherThreadArrivesBeforeTheSendReturns()
    {
        ScratchFolder folder;
        folder.SetVolumeCount("1");
        COrvaDesktopDlg window;
        window.OnInitDialog();
        std::atomic<bool> done = false;
        QString seenAfterSend;
        // The lambda runs on a new thread, so SendStatusText is called from outside the GUI
        // thread.
        QThread* worker = QThread::create(
            [&]
            {
                SendStatusText(&window, QStringLiteral("共有符合的项目 3 个"));
                seenAfterSend = window.StatusText();
                done = true;
            });
        worker->start();
        // QTRY_VERIFY keeps the GUI thread's event loop running while it waits, so a send that
        // must be handled on that thread can complete; wait() comes only once the worker is done.
        QTRY_VERIFY(done.load());
        worker->wait();
        delete worker;
        // What the worker read right after the send already holds the new text.
        QCOMPARE(seenAfterSend, QStringLiteral("共有符合的项目 3 个"));
    }
};

// Builds a main that creates the application object the widgets need and runs every private slot
// as a test.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

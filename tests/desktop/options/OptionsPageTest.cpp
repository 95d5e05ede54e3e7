// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxRecorder.h"
#include "ImageBuilder.h"
#include "OptionsDialog.h"
#include "OrvaDesktopDlg.h"
#include "ScratchFolder.h"
#include "SearchDialog.h"
#include "ServiceInstance.h"
#include "SystemFilesSetting.h"
#include "TabCtrl.h"
#include "VolumeSettings.h"

#include "platform/Profile.h"

#include "platform/DriveMap.h"

#include "platform/testing/ScriptedVolume.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using orva::platform::testing::ScriptedVolume;

namespace
{
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so it compares equal to an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray SerialText(DWORD serial)
{
    // This is how serials appear in the settings file: eight upper-case hex digits after a
    // lower-case "0x". For example, 0xABC gives "00000abc", then "0x00000abc", then "0X00000ABC"
    // after toUpper(), and finally "0x00000ABC".
    return QStringLiteral("0x%1").arg(serial, 8, 16, QChar(u'0')).toUpper().replace(u"0X"_qs, u"0x"_qs).toUtf8();
}

ScriptedVolume Scripted(char letter, const char16_t* fileSystem, UINT driveType)
{
    // Only the letter, file system and drive type are set; every other field keeps
    // ScriptedVolume's default.
    ScriptedVolume volume;
    volume.letter = letter;
    volume.fileSystem = fileSystem;
    volume.driveType = driveType;
    return volume;
}

QStringList Items(const QListWidget* list)
{
    // Row texts, in the order the list shows them.
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items.append(list->item(i)->text());
    return items;
}
} // namespace

// The settings page inside a started main window whose settings file already lists a
// volume (no first-run question), with scripted volumes: fixed NTFS on T, fixed FAT32 on
// D, an NTFS optical drive on R and fixed NTFS on C, enumerated in that order after the
// machine's own.
class OptionsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // init() runs before every test function. The scratch folder and the scripted volumes are
        // put in place before the window is built, so the window finds them when it starts.
        m_folder = std::make_unique<ScratchFolder>();
        m_folder->SetVolumeCount("1");
        for (const auto& volume : {Scripted('T', u"NTFS", 3), Scripted('D', u"FAT32", 3),
                                   Scripted('R', u"NTFS", 5), Scripted('C', u"NTFS", 3)})
            orva::platform::testing::AddScriptedVolume(volume);
        m_window = std::make_unique<COrvaDesktopDlg>();
        m_window->OnInitDialog();
        m_window->show();
        // Clicks and grabs need a mapped window, so the test waits until the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Page 1 is taken to be the settings page; the static_cast does not check its type.
        m_page = static_cast<COptionsDialog*>(m_window->Page(1));
        m_list = m_page->findChild<QListWidget*>(QStringLiteral("volumeList"));
        QVERIFY(m_list != nullptr);
    }
    void cleanup()
    {
        // The window goes first, while the scripted volumes and the folder it used still exist.
        m_window.reset();
        orva::platform::testing::ClearScriptedVolumes();
        m_folder.reset();
    }

    void initialTextsAndCheckStates()
    {
        const auto check = [&](const char* name)
        { return m_page->findChild<QCheckBox*>(QLatin1String(name)); };
        const auto edit = [&](const char* name)
        { return m_page->findChild<QLineEdit*>(QLatin1String(name)); };
        QCOMPARE(check("quickSearchCheck")->text(), QStringLiteral("加入快速搜索"));
        QCOMPARE(check("monitorChangesCheck")->text(), QStringLiteral("实时更新监控"));
        QCOMPARE(check("moreSettingsCheck")->text(), QStringLiteral("更多设置"));
        // Until a volume is chosen: the discovery's values for a volume not yet listed.
        QVERIFY(!check("quickSearchCheck")->isChecked());
        QVERIFY(check("monitorChangesCheck")->isChecked());
        QVERIFY(check("moreSettingsCheck")->isChecked());
        QCOMPARE(edit("usnMaximumSizeEdit")->text(), QStringLiteral("8192"));
        QCOMPARE(edit("usnAllocationDeltaEdit")->text(), QStringLiteral("1024"));
        QCOMPARE(edit("initHashEdit")->text(), QStringLiteral("100000"));
        QCOMPARE(m_page->findChild<QGroupBox*>(QStringLiteral("advancedGroup"))->title(),
                 QStringLiteral("高级设置(供有一定技术经验的专业用户使用)"));
        QCOMPARE(m_page->findChild<QPushButton*>(QStringLiteral("applyButton"))->text(),
                 QStringLiteral("应用(&A)"));
        QCOMPARE(m_page->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(),
                 QStringLiteral("取消(&C)"));

        // findChildren() searches recursively, so labels inside the group box are collected too.
        QStringList labels;
        for (const QLabel* label : m_page->findChildren<QLabel*>())
            labels.append(label->text());
        for (const char* text : {"选择需要加入快速搜索功能的磁盘(卷): ", "USN 日志文件大小: ",
                                 "USN 日志文件增量: ", "Hash 查找表初始元素数: "})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        // One "KB" unit label for each of the two USN size fields.
        QCOMPARE(labels.count(QStringLiteral("KB")), 2);

        // The page shows the window colour; the controls drawn on it do not paint over it.
        QCOMPARE(m_page->palette().color(QPalette::Window), m_page->palette().color(QPalette::Base));
        QVERIFY(m_page->autoFillBackground());
        QVERIFY(!check("quickSearchCheck")->autoFillBackground());
    }

    // Each showing lists the fixed volumes afresh; hiding empties the list.
    void listRebuiltOnEveryShowingAndEmptiedOnHiding()
    {
        // Nothing is listed until the page is first shown.
        QCOMPARE(m_list->count(), 0);
        SelectTab(1);
        QStringList first = Items(m_list);
        QVERIFY(first.contains(QStringLiteral("C:\\")));
        // FAT32 cannot be indexed: listed with the reason, not to be chosen.
        const QString fat = first.filter(QStringLiteral("D:\\")).value(0);
        QCOMPARE(fat, QStringLiteral("D:\\  （FAT32，只能索引 NTFS 卷）"));
        QVERIFY(!m_list->item(first.indexOf(fat))->flags().testFlag(Qt::ItemIsEnabled));
        QVERIFY(first.contains(QStringLiteral("T:\\")));
        // R is the optical drive and is left out of the list.
        QVERIFY(!first.contains(QStringLiteral("R:\\")));
        QStringList unique = first;
        // removeDuplicates() returns how many entries it removed, so 0 means each volume appears
        // once.
        QCOMPARE(unique.removeDuplicates(), 0);
        QStringList sorted = first;
        sorted.sort();
        // Rows are expected in plain text order, whatever order the volumes were enumerated in.
        QCOMPARE(first, sorted);
        // The first volume that can be chosen is chosen.
        int firstEnabled = 0;
        // The loop relies on at least one enabled row; C and T provide it.
        while (!m_list->item(firstEnabled)->flags().testFlag(Qt::ItemIsEnabled))
            ++firstEnabled;
        QCOMPARE(m_list->currentRow(), firstEnabled);
        // The page keeps one VolumeMap entry per list row, disabled rows included; the other tests
        // index it by row.
        QCOMPARE(m_page->VolumeMap().size(), first.size());

        // Going to tab 0 hides the settings page.
        SelectTab(0);
        QCOMPARE(m_list->count(), 0);
        QVERIFY(m_page->VolumeMap().isEmpty());
        SelectTab(1);
        // Showing the page again rebuilds the same rows in the same order.
        QCOMPARE(Items(m_list), first);
    }

    void editsAndChecksSurviveHidingAndShowing()
    {
        QFile settings(m_folder->SettingsFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // The file's bytes are kept so the test can prove that hiding and showing wrote nothing.
        const QByteArray settingsBefore = settings.readAll();
        settings.close();

        SelectTab(1);
        auto* quickSearch = m_page->findChild<QCheckBox*>(QStringLiteral("quickSearchCheck"));
        auto* initHash = m_page->findChild<QLineEdit*>(QStringLiteral("initHashEdit"));
        // Quick search starts unchecked for a volume not yet listed, so this click checks it.
        quickSearch->click();
        initHash->clear();
        // Typed key by key, the way a user would enter it.
        QTest::keyClicks(initHash, QStringLiteral("4096"));
        SelectTab(0);
        SelectTab(1);
        QVERIFY(quickSearch->isChecked());
        QCOMPARE(initHash->text(), QStringLiteral("4096"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // The edits survive the page being hidden and shown without ever reaching the file.
        QCOMPARE(settings.readAll(), settingsBefore);
    }

    void attachedImageIsListedByItsDrive()
    {
        orva::mkimage::ImageOptions options;
        options.output = QDir::current().filePath(QStringLiteral("volume.img")).toStdString();
        std::string error;
        // The image holds no files; on failure `error` carries the reason shown by the check.
        QVERIFY2(orva::mkimage::BuildImage(options, {}, &error), error.c_str());
        QVERIFY(orva::platform::AttachImage('N', options.output, 0));
        SelectTab(1);
        QVERIFY(Items(m_list).contains(QStringLiteral("N:\\")));
        const int index = Items(m_list).indexOf(QStringLiteral("N:\\"));
        // The VolumeMap entry at N's row carries the file system the image was built with.
        QCOMPARE(QString::fromUtf16(m_page->VolumeMap().value(index).szFileSystemName),
                 QStringLiteral("NTFS"));
        orva::platform::DetachImage('N');
    }

    // Selecting shows each volume's own values from the file; Apply refuses a bad number
    // without writing, then writes every edit at once; Cancel drops edits; Enter applies
    // nothing.
    void settingsRoundTrip()
    {
        SelectTab(1);
        const auto rowOf = [&](const QString& path) { return Items(m_list).indexOf(path); };
        // T's and C's serial numbers and volume names are taken from the page, so the sections
        // written below match those exact volumes.
        const CDiskVolumeInfo t = m_page->VolumeMap().value(rowOf(u"T:\\"_qs));
        const CDiskVolumeInfo c = m_page->VolumeMap().value(rowOf(u"C:\\"_qs));
        const QString file = m_folder->SettingsFile();
        const std::u16string path = file.toStdU16String();
        // The sections are numbered from the count: starting at 0, T becomes VOLUME_1 and C
        // becomes VOLUME_2, which is what the writes below assume.
        m_folder->SetVolumeCount("0");
        AppendVolumeSection(path.c_str(), t.dwSerialNumber, t.szVolumeName);
        // The file holds bytes and the page shows KB: 2097152 shows as 2048 and 524288 as 512, and
        // InitHash 0x00001388 shows as 5000.
        WritePrivateProfileStringW(u"VOLUME_1", u"UsnMaximumSize", u"2097152", path.c_str());
        WritePrivateProfileStringW(u"VOLUME_1", u"UsnAllocationDelta", u"524288", path.c_str());
        WritePrivateProfileStringW(u"VOLUME_1", u"InitHash", u"0x00001388", path.c_str());
        AppendVolumeSection(path.c_str(), c.dwSerialNumber, c.szVolumeName);
        // C sets only MonitorChanges, so its other fields fall back to 8192 KB, 1024 KB and
        // 100000.
        WritePrivateProfileStringW(u"VOLUME_2", u"MonitorChanges", u"0", path.c_str());
        SelectTab(0);
        // Hiding and showing the page makes it read the newly written sections.
        SelectTab(1);

        auto* quick = m_page->findChild<QCheckBox*>(u"quickSearchCheck"_qs);
        auto* monitor = m_page->findChild<QCheckBox*>(u"monitorChangesCheck"_qs);
        auto* size = m_page->findChild<QLineEdit*>(u"usnMaximumSizeEdit"_qs);
        auto* delta = m_page->findChild<QLineEdit*>(u"usnAllocationDeltaEdit"_qs);
        auto* hash = m_page->findChild<QLineEdit*>(u"initHashEdit"_qs);
        const auto shown = [&] {
            return QStringList{quick->isChecked() ? u"listed"_qs : u"-"_qs, monitor->isChecked() ? u"monitor"_qs : u"-"_qs,
                               size->text(), delta->text(), hash->text()};
        };
        m_list->setCurrentRow(rowOf(u"T:\\"_qs));
        QCOMPARE(shown(), (QStringList{u"listed"_qs, u"monitor"_qs, u"2048"_qs, u"512"_qs, u"5000"_qs}));
        m_list->setCurrentRow(rowOf(u"C:\\"_qs));
        QCOMPARE(shown(), (QStringList{u"listed"_qs, u"-"_qs, u"8192"_qs, u"1024"_qs, u"100000"_qs}));

        QSignalSpy applied(m_page, &COptionsDialog::SettingsApplied);
        auto* apply = m_page->findChild<QPushButton*>(u"applyButton"_qs);
        const QByteArray before = ReadAll(file);
        // Each of these is refused while C is selected: letters, a negative number, zero, a value
        // above 100000000, trailing characters and an empty field. Each one must raise exactly one
        // box, leave the file unchanged and emit no signal.
        for (const QString& refused : {u"abc"_qs, u"-5"_qs, u"0"_qs, u"100000001"_qs, u"12x"_qs, u""_qs})
        {
            BoxRecorder boxes;
            hash->setText(refused);
            QTest::mouseClick(apply, Qt::LeftButton);
            QCOMPARE(boxes.boxes.size(), 1);
            // The box names both the field and the volume it belongs to.
            QVERIFY2(boxes.boxes[0].text.contains(u"Hash"_qs) && boxes.boxes[0].text.contains(u"C:\\"_qs),
                     qPrintable(boxes.boxes[0].text));
            QCOMPARE(ReadAll(file), before);
            QCOMPARE(applied.size(), 0);
        }

        // Enter in a field applies nothing.
        hash->setText(u"7000"_qs);
        monitor->setChecked(false);
        // Return in a field neither applies the edits nor closes the window.
        QTest::keyClick(hash, Qt::Key_Return);
        QCOMPARE(applied.size(), 0);
        QVERIFY(m_window->isVisible());

        // Edits on two volumes, one Apply.
        m_list->setCurrentRow(rowOf(u"T:\\"_qs));
        // 4096 KB is entered for T while C's pending edits stay unapplied.
        size->setText(u"4096"_qs);
        m_list->setCurrentRow(rowOf(u"C:\\"_qs));
        // Coming back to C still shows 7000: edits are held per volume until Apply.
        QCOMPARE(hash->text(), u"7000"_qs);
        {
            BoxRecorder boxes;
            QTest::mouseClick(apply, Qt::LeftButton);
            // A valid Apply raises no box; if one appears, its texts are printed.
            QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.Texts().join(u'\n')));
        }
        QCOMPARE(applied.size(), 1);
        const auto section = [](int number, const CDiskVolumeInfo& volume, const char* numbers)
        {
            return QStringLiteral("[VOLUME_%1]\nVolumeRootPath=%2\nSerialNumber=%3\n")
                       .arg(number)
                       .arg(QString::fromUtf16(volume.szVolumeName), QString::fromUtf8(SerialText(volume.dwSerialNumber)))
                       .toUtf8() +
                   numbers;
        };
        // The whole file is compared, header and section order included. Sizes go back as bytes:
        // T's 4096 KB becomes 4194304, C's 8192 KB becomes 8388608 and 1024 KB becomes 1048576.
        // C's hash of 7000 becomes 0x00001B58, and C's unticked monitor box becomes
        // MonitorChanges=0.
        QCOMPARE(ReadAll(file), "[Orva]\nVolumeCount=2\n" +
                                    section(1, t, "UsnMaximumSize=4194304\nUsnAllocationDelta=524288\n"
                                                  "InitHash=0x00001388\nMonitorChanges=1\n") +
                                    section(2, c, "UsnMaximumSize=8388608\nUsnAllocationDelta=1048576\n"
                                                  "InitHash=0x00001B58\nMonitorChanges=0\n"));

        // Cancel drops an edit: the file's value comes back.
        m_list->setCurrentRow(rowOf(u"T:\\"_qs));
        delta->setText(u"9"_qs);
        // Cancel switches to the search tab, so the page is shown again before the check.
        QTest::mouseClick(m_page->findChild<QPushButton*>(u"cancelButton"_qs), Qt::LeftButton);
        SelectTab(1);
        m_list->setCurrentRow(rowOf(u"T:\\"_qs));
        // The unapplied 9 is dropped and T's stored 512 is shown again.
        QCOMPARE(delta->text(), u"512"_qs);

        // Untying a volume takes it out of the list; the one after it moves up.
        quick->setChecked(false);
        // T is the current row, so unticking quick search and applying removes T from the file.
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(applied.size(), 2);
        QCOMPARE(ReadVolumeCount(path.c_str()), 1);
        CVolumeSettings first;
        // Index 0 is the first section, which is now C: it moved up from VOLUME_2 to VOLUME_1.
        ReadVolumeSettings(path.c_str(), 0, first);
        QCOMPARE(QString::fromUtf16(first.VolumeRootPath), QString::fromUtf16(c.szVolumeName));
        QVERIFY(!ReadAll(file).contains("VOLUME_2"));
    }

    // At the window's first size on a small screen every control shows whole.
    void fitsTheWindowWithoutScrolling()
    {
        SelectTab(1);
        // Each visible descendant's rectangle, mapped into page coordinates, must lie wholly
        // inside the page.
        for (const QWidget* control : m_page->findChildren<QWidget*>())
            if (control->isVisible())
                QVERIFY2(m_page->rect().contains(
                             QRect(control->mapTo(m_page, QPoint()), control->size())),
                         qPrintable(control->objectName()));
    }

    // Unticking a volume and applying takes its entries out of the search page's results
    // once the new index is in; the other volume's stay.
    void untickedVolumeLeavesTheResultsOnApply()
    {
        const QString file = m_folder->SettingsFile();
        // With the count at 0, only the two images attached below end up listed.
        m_folder->SetVolumeCount("0");
        for (const auto& [letter, name] : {std::pair{'N', "north-only.txt"}, std::pair{'P', "south-only.txt"}})
        {
            orva::mkimage::ImageOptions options;
            options.output = QDir::current().filePath(QStringLiteral("%1.img").arg(letter)).toStdString();
            std::string error;
            // Each image holds a single file, so each volume contributes exactly one search hit.
            QVERIFY2(orva::mkimage::BuildImage(options, {{name}}, &error), error.c_str());
            QVERIFY(orva::platform::AttachImage(letter, options.output, 0));
            // The attached volume's serial and name come from the platform's list, so its section
            // matches what the page finds.
            for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
                if (volume.letter == letter)
                    AppendVolumeSection(ToWide(file), volume.serialNumber, volume.volumeName.c_str());
        }
        // The images are detached when the function returns, even after a failed check.
        const auto detach = qScopeGuard([] {
            orva::platform::DetachImage('N');
            orva::platform::DetachImage('P');
        });
        auto* search = static_cast<CSearchDialog*>(m_window->Page(0));
        const QAbstractItemModel* results = search->ResultList()->model();
        search->ReindexNow();
        // Indexing runs as background service work, so the test waits up to 20 s for that work to
        // drain.
        QTRY_VERIFY_WITH_TIMEOUT(ActiveServiceWork() == 0, 20000);
        search->findChild<QLineEdit*>(QStringLiteral("keywordBox"))->setText(QStringLiteral("only.txt"));
        // "only.txt" matches the file on each volume, so two rows are expected.
        QTRY_COMPARE(results->rowCount(), 2);

        SelectTab(1);
        m_list->setCurrentRow(Items(m_list).indexOf(QStringLiteral("N:\\")));
        auto* quick = m_page->findChild<QCheckBox*>(QStringLiteral("quickSearchCheck"));
        // N is listed in the file, so its box starts ticked.
        QVERIFY(quick->isChecked());
        quick->setChecked(false);
        QTest::mouseClick(m_page->findChild<QPushButton*>(QStringLiteral("applyButton")), Qt::LeftButton);
        // Both conditions share one wait, because the row count changes only once the new index is
        // in.
        QTRY_VERIFY_WITH_TIMEOUT(ActiveServiceWork() == 0 && results->rowCount() == 1, 20000);
        // The row left is P's file.
        QCOMPARE(results->index(0, 0).data().toString(), QStringLiteral("south-only.txt"));
    }

    // An NTFS volume whose device this user cannot read is disabled with the reason,
    // unless the settings file lists it: then it can still be chosen and taken off.
    void unreadableVolumesAreDisabledWithTheReason()
    {
        ScriptedVolume unreadable = Scripted('U', u"NTFS", 3);
        unreadable.deviceOpens = false;
        ScriptedVolume listed = Scripted('L', u"NTFS", 3);
        listed.deviceOpens = false;
        // This serial and volume name are written to the file below, so L counts as listed.
        listed.serialNumber = 0x1157ED;
        listed.volumeName = u"\\\\?\\Volume{11111111-0000-0000-0000-00000000004c}\\";
        orva::platform::testing::AddScriptedVolume(unreadable);
        orva::platform::testing::AddScriptedVolume(listed);
        AppendVolumeSection(ToWide(m_folder->SettingsFile()), listed.serialNumber, listed.volumeName.c_str());
        SelectTab(1);
        const QStringList items = Items(m_list);
        // U is not listed, so it carries the longer reason and is disabled.
        const int u = items.indexOf(QStringLiteral("U:\\  （没有读取权限，无法索引）"));
        QVERIFY2(u >= 0, qPrintable(items.join(u'|')));
        QVERIFY(!m_list->item(u)->flags().testFlag(Qt::ItemIsEnabled));
        QVERIFY(m_list->item(u)->toolTip().contains(QStringLiteral("不能读取")));
        // L cannot be read either, but it is listed, so it stays enabled and can be chosen and
        // taken off.
        const int l = items.indexOf(QStringLiteral("L:\\  （没有读取权限）"));
        QVERIFY2(l >= 0, qPrintable(items.join(u'|')));
        QVERIFY(m_list->item(l)->flags().testFlag(Qt::ItemIsEnabled));
        // The scripted volumes that can be read are not affected.
        QVERIFY(m_list->item(items.indexOf(QStringLiteral("T:\\")))->flags().testFlag(Qt::ItemIsEnabled));
    }

    // 隐藏系统文件 is kept in QSettings from the click on and asks for the search again;
    // neither OrvaDesktop.ini nor Cancel has a part in it.
    void hideSystemFilesAppliesAtOnce()
    {
        // The setting lives in QSettings, outside the scratch folder, so it is forced to false
        // both before and after the test.
        SetHideSystemFilesSetting(false);
        const QByteArray settingsBefore = ReadAll(m_folder->SettingsFile());
        SelectTab(1);
        auto* hide = m_page->findChild<QCheckBox*>(QStringLiteral("hideSystemFilesCheck"));
        QCOMPARE(hide->text(), QStringLiteral("隐藏系统文件"));
        QVERIFY(!hide->isChecked());
        QSignalSpy changed(m_page, &COptionsDialog::SearchOptionsChanged);
        hide->click();
        // A single click emits SearchOptionsChanged once and stores the value immediately.
        QCOMPARE(changed.count(), 1);
        QVERIFY(HideSystemFilesSetting());
        m_page->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        // Cancel does not undo the stored value.
        QVERIFY(HideSystemFilesSetting());
        SelectTab(1);
        QVERIFY(hide->isChecked());
        // OrvaDesktop.ini is left untouched by this checkbox.
        QCOMPARE(ReadAll(m_folder->SettingsFile()), settingsBefore);
        SetHideSystemFilesSetting(false);
    }

    void cancelReturnsToTheSearchPage()
    {
        SelectTab(1);
        QVERIFY(m_page->isVisible());
        QTest::mouseClick(m_page->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        // Cancel selects the search tab.
        QCOMPARE(m_window->TabCtrl()->GetCurSel(), 0);
        QVERIFY(m_window->Page(0)->isVisible());
        QVERIFY(!m_page->isVisible());
        // Hiding the page on Cancel empties the list and the volume map, as the tab switch does.
        QCOMPARE(m_list->count(), 0);
        QVERIFY(m_page->VolumeMap().isEmpty());
    }

private:
    // A user's click on the tab's item.
    void SelectTab(int index)
    {
        // Clicks the centre of the item's rectangle on the child widget under it, in that child's
        // coordinates, so the tab bar handles the click like a user's. QVERIFY and QCOMPARE here
        // return from this helper only: a failure is recorded, but the calling test carries on.
        CTabCtrl* tabs = m_window->TabCtrl();
        const QPoint centre = tabs->GetItemRect(index).center();
        QWidget* strip = tabs->childAt(centre);
        QVERIFY(strip != nullptr);
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->mapFrom(tabs, centre));
        QCOMPARE(tabs->GetCurSel(), index);
    }

    std::unique_ptr<ScratchFolder> m_folder;
    std::unique_ptr<COrvaDesktopDlg> m_window;
    // m_page and m_list point into m_window's children; they are not owned and become invalid once
    // cleanup() resets the window.
    COptionsDialog* m_page = nullptr;
    QListWidget* m_list = nullptr;
};

QTEST_MAIN(OptionsPageTest)
#include "OptionsPageTest.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
// The search page driven through the real engine, on scripted volumes and images. After
// each test function cleanup() releases the engine and the scripted volumes, so the
// functions pass run one by one or whole, in any order.
#include "BoxRecorder.h"
#include "OrvaList.h"
#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/testing/ScriptedVolume.h"
#include "platform/Time.h"
#include "RowText.h"
#include "PrivateSessionBus.h"
#include "QuerySyntax.h"
#include "ScratchFolder.h"
#include "SearchDialog.h"
#include "SystemFilesSetting.h"
#include "ServiceInstance.h"
#include "VolumeSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

using namespace orva::platform::testing;

namespace
{
const QString kFirstBuild = QStringLiteral("首次运行，正在读取磁盘结构，请耐心等待 ...");
const QString kBuildStarted = QStringLiteral("正在建立索引，请稍候 ...");
const QString kReindex = QStringLiteral("设置已应用，正在重新建立索引 ...");
const QString kBuildFinished = QStringLiteral("初始化完成，可以正常使用");

QString CountText(int count)
{
    return QStringLiteral("共有符合的项目 %1 个").arg(count);
}

// 2010-04-14 07:29:28 UTC.
const FILETIME kWriteTime = FileTimeFromUnix(1271230168, 0);

// A gate that worker threads wait at until the test opens it.
class CGate
{
public:
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        m_waiting = 0;
    }
    int Waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_waiting = 0;
};

// Records every Query and row fetch; when armed, holds the next query before or after
// the engine's Query, until released.
class CServiceRecorder final : public CServiceObserver
{
public:
    CServiceRecorder() { SetServiceObserver(this); }
    ~CServiceRecorder()
    {
        m_gate.Open();
        SetServiceObserver(nullptr);
    }

    void BeforeQuery(const std::u16string& keyword) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_queries << QString::fromStdU16String(keyword);
        }
        HoldIf(Hold::BeforeQuery);
    }
    void AfterQuery(const std::u16string& /*keyword*/) override { HoldIf(Hold::AfterQuery); }
    void ResultItemFetched(DWORD /*index*/) override
    {
        std::lock_guard lock(m_mutex);
        ++m_resultItems;
    }

    enum class Hold
    {
        None,
        BeforeQuery,
        AfterQuery
    };
    void HoldNextQuery(Hold where = Hold::BeforeQuery)
    {
        std::lock_guard lock(m_mutex);
        m_gate.Close();
        m_hold = where;
    }
    int Held() { return m_gate.Waiting(); }
    void Release() { m_gate.Open(); }
    void Reset()
    {
        std::lock_guard lock(m_mutex);
        m_queries.clear();
        m_resultItems = 0;
    }
    QStringList Queries()
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }
    int ResultItems()
    {
        std::lock_guard lock(m_mutex);
        return m_resultItems;
    }

private:
    std::mutex m_mutex;
    QStringList m_queries;
    int m_resultItems = 0;
    Hold m_hold = Hold::None;
    CGate m_gate;

    void HoldIf(Hold where)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_hold != where)
                return;
            m_hold = Hold::None;
        }
        m_gate.Wait();
    }
};

// The main window as the page sees it: a dialog with the status-text slot.
class CMainWindowStub final : public QDialog
{
    Q_OBJECT

public:
    explicit CMainWindowStub(QStringList* texts) : m_texts(texts) {}

    // The real main window paints its status bar, and with it every dirty part of the
    // window, before the slot returns.
    bool paintsStatusAtOnce = false;

public slots:
    void OnSetStatusText(const QString& text)
    {
        *m_texts << text;
        if (paintsStatusAtOnce)
            repaint();
    }

private:
    QStringList* m_texts;
};

// One entry of a scripted volume: its path below the root ("docs\readme.txt").
struct TestEntry
{
    std::u16string path;
    bool folder = false;
    ULONGLONG size = 0;
};

std::u16string VolumeNameOf(char letter)
{
    return QStringLiteral("\\\\?\\Volume{0a5e7e57-0000-0000-0000-0000000000%1}\\")
        .arg(static_cast<int>(letter), 2, 16, QChar(u'0'))
        .toStdU16String();
}

// A scripted NTFS volume holding `entries` (parents listed before their children).
// Each enumeration answer stays well below the engine's 64 KiB buffer.
ScriptedVolume MakeVolume(char letter, DWORD serial, const std::vector<TestEntry>& entries)
{
    ScriptedVolume volume;
    volume.letter = letter;
    volume.serialNumber = serial;
    volume.volumeName = VolumeNameOf(letter);
    std::map<std::u16string, ULONGLONG> frnByPath;
    std::vector<BYTE> bytes = EnumHeader(0);
    ULONGLONG recordNumber = 0x40;
    for (const TestEntry& entry : entries)
    {
        if (bytes.size() > 0x8000)
        {
            std::memcpy(bytes.data(), &recordNumber, sizeof recordNumber);
            volume.enumAnswers.push_back(EnumAnswer{bytes, true, 0});
            bytes = EnumHeader(0);
        }
        const ULONGLONG frn = (1ull << 48) | recordNumber++;
        const size_t slash = entry.path.rfind(u'\\');
        const ULONGLONG parent =
            slash == std::u16string::npos ? volume.rootFrn : frnByPath.at(entry.path.substr(0, slash));
        const std::u16string name = slash == std::u16string::npos ? entry.path : entry.path.substr(slash + 1);
        const DWORD attributes = entry.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        const size_t record = bytes.size();
        AppendUsnRecord(bytes, frn, parent, attributes, name);
        // The index keeps the size and time too, as the enumeration of a real volume gives them.
        AppendEnumAttributes(bytes, static_cast<DWORD>(record), entry.size,
                             ULONGLONG{kWriteTime.dwHighDateTime} << 32 | kWriteTime.dwLowDateTime);
        frnByPath[entry.path] = frn;
        volume.attributes[u"\\" + entry.path] = {attributes,
                                                 kWriteTime,
                                                 kWriteTime,
                                                 kWriteTime,
                                                 static_cast<DWORD>(entry.size >> 32),
                                                 static_cast<DWORD>(entry.size)};
    }
    std::memcpy(bytes.data(), &recordNumber, sizeof recordNumber);
    volume.enumAnswers.push_back(EnumAnswer{bytes, true, 0});
    return volume;
}

// The same volume, whose enumeration waits at `gate` when the build asks for it.
ScriptedVolume MakeHeldVolume(char letter, DWORD serial, const std::vector<TestEntry>& entries,
                              std::shared_ptr<CGate> gate)
{
    ScriptedVolume volume = MakeVolume(letter, serial, entries);
    auto answers = std::make_shared<std::vector<EnumAnswer>>(std::move(volume.enumAnswers));
    auto served = std::make_shared<size_t>(0);
    volume.enumerate = [answers, served, gate](const MFT_ENUM_DATA_V0&, DWORD)
    {
        if (*served == 0)
            gate->Wait();
        if (*served < answers->size())
            return (*answers)[(*served)++];
        return EnumAnswer{{}, false, ERROR_HANDLE_EOF};
    };
    return volume;
}

std::u16string SettingsPath()
{
    WCHAR path[MAX_PATH] = {};
    GetSettingsFilePath(path);
    return path;
}

void ListInSettings(char letter, DWORD serial)
{
    AppendVolumeSection(SettingsPath().c_str(), serial, VolumeNameOf(letter).c_str());
}

// An NTFS image made by orva-mkimage from `entries`, each written with kWriteTime, as
// `imagePath` (with the serial number `serial` unless it is empty).
bool MakeImage(const QString& imagePath, const std::vector<TestEntry>& entries, const QString& serial = {})
{
    const QString listPath = imagePath + u".list"_qs;
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly))
        return false;
    const qint64 unixTime = UnixSecondsFromFileTime(kWriteTime);
    for (const TestEntry& entry : entries)
    {
        const QString path = QString::fromStdU16String(entry.path).replace(u'\\', u'/');
        list.write(QStringLiteral("%1%2\t%3\t%4\n")
                       .arg(path, entry.folder ? u"/"_qs : QString())
                       .arg(entry.size)
                       .arg(unixTime)
                       .toUtf8());
    }
    list.close();
    QProcess mkimage;
    QStringList arguments{u"--from-list"_qs, listPath, imagePath};
    if (!serial.isEmpty())
        arguments << u"--serial"_qs << serial;
    mkimage.start(QStringLiteral(ORVA_MKIMAGE), arguments);
    if (!mkimage.waitForFinished(60000) || mkimage.exitCode() != 0)
    {
        qWarning() << mkimage.readAllStandardError();
        return false;
    }
    return true;
}

// An NTFS image made in the current folder from `entries`, attached under `letter` and
// listed in the settings file (which watches it for changes).
bool AttachImageOf(char letter, const std::vector<TestEntry>& entries, const QString& serial = {})
{
    const QString imagePath = QDir::current().filePath(QStringLiteral("%1.img").arg(letter));
    if (!MakeImage(imagePath, entries, serial))
        return false;
    if (!orva::platform::AttachImage(letter, imagePath.toStdString(), /*partition=*/0))
        return false;
    for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
        if (volume.letter == letter)
        {
            AppendVolumeSection(SettingsPath().c_str(), volume.serialNumber, volume.volumeName.c_str());
            return true;
        }
    return false;
}

// Every name the list view shows.
QStringList ListedNames(const QAbstractItemModel* model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names;
}

// Drive letters resolve into `root`, as for a volume mounted there, until cleanup() puts
// the volume layer's resolver back.
QByteArray g_mountRoot;
std::optional<orva::platform::DrivePath> ResolveIntoMountRoot(char letter, std::string_view rest)
{
    orva::platform::DrivePath path;
    path.letter = letter;
    path.linuxPath = g_mountRoot.toStdString() + std::string(rest);
    return path;
}
void MountDriveAt(char /*letter*/, const QString& root)
{
    g_mountRoot = root.toUtf8();
    orva::platform::SetDriveResolver(&ResolveIntoMountRoot);
}
QUrl MountedUrl(const ScratchFolder& scratch, const QString& fullPath)
{
    return QUrl::fromLocalFile(scratch.Path() + fullPath.mid(2).replace(u'\\', u'/'));
}

// The file manager's face on the session bus, as much of it as the list uses.
class CFileManagerStandIn final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown << uris; }
};

// Opens the list's menu at `where` and picks the action `text`; the menu's action
// texts, empty when no menu opened.
QStringList PickFromMenu(COrvaList* list, QPoint where, const QString& text)
{
    QStringList texts;
    QTimer::singleShot(0, [&texts, text]
                       {
                           auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                           if (menu == nullptr)
                               return;
                           for (QAction* action : menu->actions())
                               if (!action->isSeparator())
                                   texts << action->text();
                           for (QAction* action : menu->actions())
                               if (action->text() == text)
                                   menu->setActiveAction(action);
                           QTest::keyClick(menu, Qt::Key_Return);
                       });
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, list->viewport()->mapToGlobal(where));
    QApplication::sendEvent(list->viewport(), &event);
    return texts;
}

const std::vector<TestEntry> kSmallTree = {
    {u"docs", true},   {u"docs\\readme.txt", false, 2048},   {u"docs\\notes.txt", false, 1025},
    {u"photos", true}, {u"photos\\cat.png", false, 1048576}, {u"empty.txt", false, 0},
};

// kSmallTree as volume S, listed in the settings file and mounted at the scratch folder.
void ListMountedSmallTree(const ScratchFolder& scratch)
{
    AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
    ListInSettings('S', 0x11111111);
    MountDriveAt('S', scratch.Path());
}

// kSmallTree as volume S, listed in the settings file, its enumeration held at the
// returned gate (closed) until the test opens it.
std::shared_ptr<CGate> ListHeldSmallTree()
{
    auto enumeration = std::make_shared<CGate>();
    enumeration->Close();
    AddScriptedVolume(MakeHeldVolume('S', 0x11111111, kSmallTree, enumeration));
    ListInSettings('S', 0x11111111);
    return enumeration;
}

int CountContaining(const std::vector<TestEntry>& entries, const QString& keyword)
{
    int count = 0;
    for (const TestEntry& entry : entries)
    {
        const QString path = QString::fromStdU16String(entry.path);
        if (path.section(u'\\', -1).contains(keyword, Qt::CaseInsensitive))
            ++count;
    }
    return count;
}

// Waits for every worker thread to be done, letting the UI thread answer them meanwhile.
bool WaitForWorkers(int timeoutMs = 10000)
{
    return QTest::qWaitFor([] { return ActiveServiceWork() == 0; }, timeoutMs);
}

// The page inside a stand-in main window, as the main window creates it.
class CPageUnderTest
{
public:
    CPageUnderTest()
    {
        window = new CMainWindowStub(&texts);
        window->resize(820, 640);
        tab = new QWidget(window);
        tab->setGeometry(0, 0, 820, 640);
        page = new CSearchDialog(window);
        page->Create(107, tab);
        page->setGeometry(0, 0, 800, 600);
        page->show();
        window->show();
    }
    ~CPageUnderTest()
    {
        delete window;
        WaitForWorkers();
    }

    // The first paint registers the volumes and starts the build.
    void Start() { page->grab(); }
    // Starts and waits for the build and its first query.
    bool StartAndWait()
    {
        Start();
        return QTest::qWaitFor([this] { return texts.size() >= 3; }, 20000) && WaitForWorkers();
    }
    // Types `text` and waits for its query.
    bool Search(const QString& text)
    {
        Keyword()->setText(text);
        return WaitForWorkers();
    }

    QLineEdit* Keyword() const { return page->findChild<QLineEdit*>(QStringLiteral("keywordBox")); }
    QPushButton* Button() const { return page->findChild<QPushButton*>(QStringLiteral("searchButton")); }
    COrvaList* List() const { return page->findChild<COrvaList*>(QStringLiteral("resultList")); }
    QAbstractItemModel* Model() const { return List()->model(); }
    QString Cell(int row, int column) const { return Model()->index(row, column).data().toString(); }
    QIcon Icon(int row) const { return Model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>(); }
    int RowNamed(const QString& name) const
    {
        for (int row = 0; row < Model()->rowCount(); ++row)
            if (Cell(row, 0) == name)
                return row;
        return -1;
    }

    QStringList texts;
    CMainWindowStub* window;
    QWidget* tab;
    CSearchDialog* page;
};
} // namespace

class SearchPageTest final : public QObject
{
    Q_OBJECT

public slots:
    void OpenUrl(const QUrl& url) { m_openedUrls << url; }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void sizeText_data();
    void sizeText();
    void dateText_data();
    void dateText();
    void keywordComparison();

    void statusTextsAndFullListing();
    void queryLanguage();
    void headerSort();
    void typingDuringBuild();
    void queryHandshake();
    void rowFetching();
    void newCountPaintedOnce();
    void pageLayoutAndKeys();
    void keyboardFlow();
    void scrollToTop();
    void listActions();
    void queryDuringBuildEnds();
    void reindexTakesNewSettings();
    void hidingSystemFiles();
    void reindexDuringBuildKeepsItsText();
    void searchingDuringRebuild();
    void watchedVolumeChanges();
    void neverSilentlyEmpty();
    void addingAnImageEndsTheEmptiness();
    void doubleClick();
    void longPathRow();
    void damageInStatusBar();
    void brokenTimingLog();
    void negativeVolumeCount();
    void closingWhileWorkersRun();
    void exitDuringBuild();
    void exitDuringBuildChild();
    void typingStress();
    void keystrokeTrace();

private:
    QList<QUrl> m_openedUrls;
    // The process's session bus for every test: one of the run's own, on which no file
    // manager answers unless a test registers its stand-in there.
    PrivateSessionBus m_bus;
    orva::platform::DriveResolver m_driveResolver = nullptr;
    // Set by the one test that leaves a build running for the end of the process.
    bool m_buildLeftForExit = false;
};

void SearchPageTest::initTestCase()
{
    QVERIFY(m_bus.Start());
    m_driveResolver = orva::platform::GetDriveResolver();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "OpenUrl");
}

void SearchPageTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Each test starts from what the process had before the first: no engine object, no
// scripted volume, the volume layer's drive letters.
void SearchPageTest::cleanup()
{
    m_openedUrls.clear();
    if (m_buildLeftForExit)
        return;
    QVERIFY(WaitForWorkers());
    QVERIFY(ReleaseServiceInstance());
    ClearScriptedVolumes();
    orva::platform::SetDriveResolver(m_driveResolver);
}

void SearchPageTest::sizeText_data()
{
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 bytes") << 0ll << false << "1 KB";
    QTest::newRow("1024 bytes") << 1024ll << false << "1 KB";
    QTest::newRow("1025 bytes") << 1025ll << false << "1 KB";
    QTest::newRow("2047 bytes") << 2047ll << false << "1 KB";
    QTest::newRow("2048 bytes") << 2048ll << false << "2 KB";
    QTest::newRow("1 MiB") << 1048576ll << false << "1024 KB";
    QTest::newRow("5 GiB") << 5368709120ll << false << "5242880 KB";
    QTest::newRow("negative") << -5ll << false << "1 KB";
    QTest::newRow("folder") << 4096ll << true << "";
}

void SearchPageTest::sizeText()
{
    QFETCH(qlonglong, size);
    QFETCH(bool, folder);
    QFETCH(QString, text);
    QCOMPARE(FormatSizeText(size, folder), text);
}

void SearchPageTest::dateText_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qlonglong>("unixSeconds");
    QTest::addColumn<QString>("text");
    // CST-8: eight hours east of UTC, no daylight saving.
    QTest::newRow("UTC+8") << QByteArray("CST-8") << 1271230168ll << "2010-04-14 15:29:28";
    QTest::newRow("leading zeros") << QByteArray("UTC0") << 1233536645ll << "2009-02-02 01:04:05";
    QTest::newRow("date line crossed") << QByteArray("CST-8") << 1293839999ll << "2011-01-01 07:59:59";
    QTest::newRow("daylight saving") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << 1277985600ll
                                     << "2010-07-01 14:00:00";
}

void SearchPageTest::dateText()
{
    QFETCH(QByteArray, zone);
    QFETCH(qlonglong, unixSeconds);
    QFETCH(QString, text);
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const QString formatted = FormatDateText(FileTimeFromUnix(unixSeconds, 0));
    qputenv("TZ", previous);
    tzset();
    QCOMPARE(formatted, text);
}

void SearchPageTest::keywordComparison()
{
    const struct
    {
        const char16_t* left;
        const char16_t* right;
        bool differ;
    } cases[] = {
        {u"abc", u"abc", false},   {u"abc", u"ABC", false}, {u"aBc", u"AbC", false}, {u"abc", u"abcd", true},
        {u"abc", u"abd", true},    {u"", u"", false},       {u"é", u"É", true},      {u"[", u"{", true},
        {u"文件", u"文件", false}, {u"a b", u"a  b", true},  {u"case:Ab", u"case:AB", true},
        {u"CASE:ab", u"CASE:ab", false},
    };
    for (const auto& c : cases)
        QVERIFY2(KeywordsDiffer(QString::fromUtf16(c.left), QString::fromUtf16(c.right)) == c.differ,
                 qPrintable(QString::fromUtf16(c.left) + u"/"_qs + QString::fromUtf16(c.right)));
}

void SearchPageTest::statusTextsAndFullListing()
{
    ScratchFolder scratch;
    // Three sections, the middle one naming a disk that is gone.
    const std::vector<TestEntry> second = {{u"t1.txt"}, {u"more", true}, {u"more\\t2.txt"}};
    QVERIFY(AttachImageOf('M', kSmallTree));
    AppendVolumeSection(SettingsPath().c_str(), 0xDEADBEEF,
                        u"\\\\?\\Volume{dead0000-0000-0000-0000-000000000000}\\");
    QVERIFY(AttachImageOf('N', second));

    BoxRecorder boxes;
    CPageUnderTest test;
    test.page->SetFirstRun(true);
    QVERIFY(test.StartAndWait());
    // Every entry of both volumes, their system files included.
    const int all = static_cast<int>(GetServiceInstance()->Current()->GetItemCount());
    QVERIFY(all >= static_cast<int>(kSmallTree.size() + second.size()));
    // The volume that is gone is named, with why, for as long as the count shows.
    const QString gone = u"（设置中的卷 \\\\?\\Volume{dead0000-0000-0000-0000-000000000000}\\ "
                         u"不在本机或无法读取：没有那个文件或目录）"_qs;
    QCOMPARE(test.texts, (QStringList{kFirstBuild, kBuildFinished + gone, CountText(all) + gone}));
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.Texts().join(u'\n')));
    QCOMPARE(test.Model()->rowCount(), all);
    const QStringList names = ListedNames(test.Model());
    for (const auto* entries : {&kSmallTree, &second})
        for (const TestEntry& entry : *entries)
        {
            const QString name = QString::fromStdU16String(entry.path).section(u'\\', -1);
            QVERIFY2(names.contains(name), qPrintable(name + u" not in "_qs + names.join(u' ')));
        }
    // Folders first, then files.
    const int firstFile = test.RowNamed(QStringLiteral("empty.txt"));
    QVERIFY(test.RowNamed(QStringLiteral("docs")) < firstFile &&
            test.RowNamed(QStringLiteral("more")) < firstFile);
}

// The page queries in the search language: several words, a refused query's reason in
// the status bar, and the preference for plain matching.
void SearchPageTest::queryLanguage()
{
    ScratchFolder scratch;
    ListMountedSmallTree(scratch);
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QVERIFY(!test.Keyword()->placeholderText().isEmpty());
    QVERIFY(test.Keyword()->toolTip().contains(u"regex:"_qs));

    QVERIFY(test.Search(u"txt DOCS\\"_qs));
    QCOMPARE(ListedNames(test.Model()), (QStringList{u"notes.txt"_qs, u"readme.txt"_qs}));
    QCOMPARE(test.texts.last(), CountText(2));

    QVERIFY(test.Search(u"报告 (txt|png"_qs));
    QCOMPARE(test.Model()->rowCount(), 0);
    QCOMPARE(test.texts.last(), u"无法搜索：第 4 个字符处括号没有闭合"_qs);
    QVERIFY(test.Search(u"regex:a{2,1}"_qs));
    QVERIFY2(test.texts.last().startsWith(u"无法搜索：第 12 个字符处正则表达式有误（"_qs), qPrintable(test.texts.last()));

    const auto restore = qScopeGuard([] { SetPlainKeywordSetting(false); });
    SetPlainKeywordSetting(true);
    QVERIFY(test.Search(u"txt docs\\"_qs));
    QCOMPARE(test.Model()->rowCount(), 0);
    QCOMPARE(test.texts.last(), CountText(0));
    SetPlainKeywordSetting(false);
    QVERIFY(test.Search(u"txt docs\\ "_qs));
    QCOMPARE(test.Model()->rowCount(), 2);
}

// A header click has the engine sort the rows (again: the other way), folders staying
// first; the sort holds for the next keyword and comes back with the header's state.
void SearchPageTest::headerSort()
{
    ScratchFolder scratch;
    ListMountedSmallTree(scratch);
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QHeaderView* header = test.List()->horizontalHeader();
    QCOMPARE(header->sortIndicatorSection(), -1);
    QVERIFY(test.Search(u"txt"_qs));
    const QStringList indexOrder = ListedNames(test.Model());
    QCOMPARE(indexOrder, (QStringList{u"empty.txt"_qs, u"notes.txt"_qs, u"readme.txt"_qs}));

    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    clickHeader(COrvaListModel::ColumnSize);
    QCOMPARE(header->sortIndicatorSection(), int(COrvaListModel::ColumnSize));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The click starts the sorted query at once; until it is answered, a row may be blank.
    QVERIFY(WaitForWorkers());
    QCOMPARE(ListedNames(test.Model()), (QStringList{u"empty.txt"_qs, u"notes.txt"_qs, u"readme.txt"_qs}));
    clickHeader(COrvaListModel::ColumnSize);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(WaitForWorkers());
    QCOMPARE(ListedNames(test.Model()), (QStringList{u"readme.txt"_qs, u"notes.txt"_qs, u"empty.txt"_qs}));

    // A new keyword is answered in the same order, its folder first.
    QVERIFY(test.Search(u"t"_qs));
    QCOMPARE(ListedNames(test.Model()),
             (QStringList{u"photos"_qs, u"cat.png"_qs, u"readme.txt"_qs, u"notes.txt"_qs, u"empty.txt"_qs}));

    // The header's saved state carries the sort; one saved before sorting existed does not.
    const QByteArray saved = header->saveState();
    COrvaList restored(nullptr);
    restored.RestoreHeader(saved);
    QVERIFY(restored.CurrentSort().has_value());
    QCOMPARE(restored.CurrentSort()->order, ResultOrder::Size);
    QVERIFY(restored.CurrentSort()->descending);
    QHeaderView unsortable(Qt::Horizontal);
    unsortable.setModel(test.Model());
    COrvaList older(nullptr);
    older.setModel(test.Model());
    older.RestoreHeader(unsortable.saveState());
    QVERIFY(!older.CurrentSort().has_value());
}

void SearchPageTest::typingDuringBuild()
{
    ScratchFolder scratch;
    const std::shared_ptr<CGate> enumeration = ListHeldSmallTree();

    CPageUnderTest test;
    // The build must end before the page goes, whatever the outcome.
    const auto openAtEnd = qScopeGuard([enumeration] { enumeration->Open(); });
    test.Start();
    QTRY_COMPARE(enumeration->Waiting(), 1);
    QCOMPARE(test.texts, QStringList{kBuildStarted});

    test.Keyword()->setText(QStringLiteral("TXT"));
    QTRY_COMPARE(test.texts.size(), 2);
    QCOMPARE(test.texts, (QStringList{kBuildStarted, CountText(0)}));
    QCOMPARE(test.Model()->rowCount(), 0);

    enumeration->Open();
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.size(), 4, 20000);
    const int matches = CountContaining(kSmallTree, QStringLiteral("txt"));
    QCOMPARE(test.texts, (QStringList{kBuildStarted, CountText(0), kBuildFinished, CountText(matches)}));
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.Model()->rowCount(), matches);
}

void SearchPageTest::queryHandshake()
{
    ScratchFolder scratch;
    std::vector<TestEntry> entries = kSmallTree;
    for (const char16_t* name : {u"a", u"ab", u"abc", u"ABCD.txt", u"xabcx", u"café", u"CAFÉ.doc"})
        entries.push_back({name});
    AddScriptedVolume(MakeVolume('S', 0x11111111, entries));
    ListInSettings('S', 0x11111111);
    CServiceRecorder recorder;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());

    const struct
    {
        const char* name;
        QString first;
        QStringList typedWhileRunning;
        QStringList queries;
    } cases[] = {
        {"a, ab, abc: the first and the last", u"a"_qs, {u"ab"_qs, u"abc"_qs}, {u"a"_qs, u"abc"_qs}},
        {"a letter typed and deleted: none", u"ab"_qs, {u"abc"_qs, u"ab"_qs}, {u"ab"_qs}},
        {"ASCII case only: none", u"abc"_qs, {u"ABC"_qs, u"aBc"_qs}, {u"abc"_qs}},
        {"other case changes count", u"café"_qs, {u"cafÉ"_qs}, {u"café"_qs, u"cafÉ"_qs}},
        {"back to the text of the running query", u"ab"_qs, {u""_qs, u"ab"_qs}, {u"ab"_qs}},
    };
    for (const auto& c : cases)
    {
        QVERIFY(test.Search(QStringLiteral("neutral")));
        recorder.Reset();
        recorder.HoldNextQuery();
        test.Keyword()->setText(c.first);
        QTRY_COMPARE(recorder.Queries().size(), 1);
        for (const QString& text : c.typedWhileRunning)
        {
            test.Keyword()->setText(text);
            QCoreApplication::processEvents();
        }
        recorder.Release();
        QVERIFY(WaitForWorkers());
        QCOMPARE(recorder.Queries(), c.queries);
        const int matches = CountContaining(entries, c.queries.last());
        QVERIFY2(test.texts.last() == CountText(matches), c.name);
        QCOMPARE(test.Model()->rowCount(), matches);
    }

    // The keyword box is read into 260 units: a longer keyword is cut to 259.
    recorder.Reset();
    QVERIFY(test.Search(QString(300, u'x')));
    QCOMPARE(recorder.Queries(), QStringList{QString(259, u'x')});
}

void SearchPageTest::rowFetching()
{
    ScratchFolder scratch;
    QVERIFY(AttachImageOf('S', kSmallTree));
    CServiceRecorder recorder;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QHeaderView* header = test.List()->horizontalHeader();
    const QStringList headings = {u"名称"_qs, u"所在路径"_qs, u"大小"_qs, u"更改日期"_qs};
    const int widths[] = {200, 500, 80, 160};
    QCOMPARE(header->count(), 4);
    for (int column = 0; column < 4; ++column)
    {
        QCOMPARE(test.Model()->headerData(column, Qt::Horizontal).toString(), headings[column]);
        if (column != COrvaListModel::ColumnPath)
            QCOMPARE(header->sectionSize(column), widths[column]);
    }
    // The path column takes the width the others leave, at any size of the list.
    for (const int listWidth : {600, 1200})
    {
        test.List()->resize(listWidth, 300);
        QCOMPARE(header->length(), header->viewport()->width());
    }
    QCOMPARE(test.List()->font(), QApplication::font());

    // The four texts, the icon, the tooltips and the whole path of a row: one engine call.
    const struct
    {
        QString name;
        QString folder;
        QString size;
    } rows[] = {
        {u"readme.txt"_qs, u"S:\\docs"_qs, u"2 KB"_qs},
        {u"notes.txt"_qs, u"S:\\docs"_qs, u"1 KB"_qs},
        {u"cat.png"_qs, u"S:\\photos"_qs, u"1024 KB"_qs},
        {u"empty.txt"_qs, u"S:"_qs, u"1 KB"_qs},
        {u"docs"_qs, u"S:"_qs, u""_qs},
    };
    for (const auto& expected : rows)
    {
        const int row = test.RowNamed(expected.name);
        QVERIFY2(row >= 0, qPrintable(expected.name));
        test.Cell(row == 0 ? 1 : 0, 0); // another row into the cache
        recorder.Reset();
        QCOMPARE(test.Cell(row, 0), expected.name);
        QCOMPARE(test.Cell(row, 1), expected.folder);
        QCOMPARE(test.Cell(row, 2), expected.size);
        QCOMPARE(test.Cell(row, 3), FormatDateText(kWriteTime));
        QVERIFY(!test.Icon(row).isNull());
        const QModelIndex name = test.Model()->index(row, COrvaListModel::ColumnName);
        QCOMPARE(name.data(COrvaListModel::FullPathRole).toString(), expected.folder + u'\\' + expected.name);
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), expected.name);
        QCOMPARE(test.Model()->index(row, COrvaListModel::ColumnPath).data(Qt::ToolTipRole).toString(),
                 expected.folder);
        QCOMPARE(test.Model()->index(row, COrvaListModel::ColumnSize).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(recorder.ResultItems(), 1);
    }

    // One icon per type, one for all folders.
    const auto iconKey = [&](const char16_t* name)
    { return test.Icon(test.RowNamed(QString::fromUtf16(name))).cacheKey(); };
    QCOMPARE(iconKey(u"readme.txt"), iconKey(u"notes.txt"));
    QCOMPARE(iconKey(u"docs"), iconKey(u"photos"));
    QVERIFY(iconKey(u"docs") != iconKey(u"readme.txt"));

    // Painting fetches each visible row once.
    QVERIFY(test.Search(QStringLiteral(".txt")));
    const int matches = CountContaining(kSmallTree, QStringLiteral(".txt"));
    QCOMPARE(test.Model()->rowCount(), matches);
    recorder.Reset();
    test.List()->grab();
    QCOMPARE(recorder.ResultItems(), matches);

    // Every new count empties the row cache, even when the count stays the same.
    QVERIFY(test.Search(QStringLiteral("readme")));
    QCOMPARE(test.Cell(0, 0), QStringLiteral("readme.txt"));
    QVERIFY(test.Search(QStringLiteral("cat")));
    QCOMPARE(test.Model()->rowCount(), 1);
    QCOMPARE(test.Cell(0, 0), QStringLiteral("cat.png"));
}

// Regression: every answer was painted twice, each visible row fetched again, since the
// rows were laid out only after the status text had painted the window.
void SearchPageTest::newCountPaintedOnce()
{
    ScratchFolder scratch;
    AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
    ListInSettings('S', 0x11111111);
    CServiceRecorder recorder;
    CPageUnderTest test;
    test.window->paintsStatusAtOnce = true;
    QVERIFY(test.StartAndWait());
    for (const QString& keyword : {u".txt"_qs, u"o"_qs, QString()})
    {
        recorder.Reset();
        QVERIFY(test.Search(keyword));
        QTest::qWait(50); // whatever paint was still due
        QVERIFY(test.Model()->rowCount() > 0);
        QCOMPARE(recorder.ResultItems(), test.Model()->rowCount());
    }
}

void SearchPageTest::pageLayoutAndKeys()
{
    ScratchFolder scratch;
    AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
    ListInSettings('S', 0x11111111);
    CServiceRecorder recorder;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());

    test.page->resize(600, 400);
    QCOMPARE(test.List()->geometry(), QRect(11, 50, 578, 339));
    QCOMPARE(test.page->palette().color(QPalette::Base), test.page->grab().toImage().pixelColor(5, 45));

    // Esc in the keyword box clears it; Esc and Enter anywhere never close the window.
    test.window->activateWindow();
    QTRY_VERIFY(test.Keyword()->hasFocus());
    test.Keyword()->setText(QStringLiteral("readme"));
    QVERIFY(WaitForWorkers());
    QTest::keyClick(test.Keyword(), Qt::Key_Escape);
    QCOMPARE(test.Keyword()->text(), QString());
    QVERIFY(WaitForWorkers());
    recorder.Reset();
    QTest::keyClick(test.List(), Qt::Key_Escape);
    QTest::keyClick(test.Keyword(), Qt::Key_Return);
    QVERIFY(WaitForWorkers());
    QTest::mouseClick(test.Button(), Qt::LeftButton);
    QVERIFY(WaitForWorkers());
    QVERIFY(test.window->isVisible());
    QCOMPARE(test.window->result(), 0);
    QCOMPARE(recorder.Queries(), (QStringList{u""_qs, u""_qs}));
    QCOMPARE(test.texts.last(), CountText(static_cast<int>(kSmallTree.size())));
}

// The whole keyboard flow, as a user runs it: type, Down into the list, select, copy,
// open, open the folder, Up back to the box, Ctrl+L from anywhere.
void SearchPageTest::keyboardFlow()
{
    // No file manager on the bus: the folder opens as a folder.
    ScratchFolder scratch;
    ListMountedSmallTree(scratch);
    BoxRecorder boxes;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    test.window->activateWindow();
    QTRY_VERIFY(test.Keyword()->hasFocus());

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(".txt"));
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.Model()->rowCount(), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(test.List()->hasFocus());
    QCOMPARE(test.List()->currentIndex().row(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(test.List()->selectionModel()->selectedRows().size(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    const QString first = test.Model()->index(0, 0).data(COrvaListModel::FullPathRole).toString();
    const QString second = test.Model()->index(1, 0).data(COrvaListModel::FullPathRole).toString();
    QCOMPARE(QApplication::clipboard()->text(), first + u'\n' + second);

    // Enter opens the current row; Ctrl+Enter its folder (no file manager on the bus).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(m_openedUrls, QList<QUrl>{MountedUrl(scratch, second)});
    m_openedUrls.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE(m_openedUrls, QList<QUrl>{MountedUrl(scratch, second.section(u'\\', 0, -2))});
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.Texts().join(u'\n')));
    QVERIFY(test.List()->hasFocus());

    // Up from the second row stays in the list; from the first it returns to the box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QVERIFY(test.List()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QVERIFY(test.Keyword()->hasFocus());

    // Ctrl+L and Ctrl+F take focus back and select the keyword for overtyping.
    for (const Qt::Key key : {Qt::Key_L, Qt::Key_F})
    {
        test.List()->setFocus();
        QTest::keyClick(test.List(), key, Qt::ControlModifier);
        QVERIFY(test.Keyword()->hasFocus());
        QCOMPARE(test.Keyword()->selectedText(), QStringLiteral(".txt"));
    }
}

// A new answer shows its first rows, wherever the previous one was scrolled to.
void SearchPageTest::scrollToTop()
{
    ScratchFolder scratch;
    std::vector<TestEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back({QStringLiteral("file%1.txt").arg(i).toStdU16String()});
    AddScriptedVolume(MakeVolume('S', 0x11111111, entries));
    ListInSettings('S', 0x11111111);
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QScrollBar* bar = test.List()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QVERIFY(test.Search(QStringLiteral("file1")));
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
}

// The right-click menu's actions, the file manager asked over a private session bus,
// and the rows' drag data.
void SearchPageTest::listActions()
{
    CFileManagerStandIn fileManager;
    QDBusConnection standInBus = QDBusConnection::connectToBus(m_bus.Address(), u"standIn"_qs);
    // The stand-in leaves the bus with the test, whichever way the test ends.
    const auto leaveBus = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"standIn"_qs); });
    QVERIFY(standInBus.isConnected());
    QVERIFY(standInBus.registerObject(u"/org/freedesktop/FileManager1"_qs, &fileManager,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(standInBus.registerService(u"org.freedesktop.FileManager1"_qs));

    ScratchFolder scratch;
    ListMountedSmallTree(scratch);
    BoxRecorder boxes;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QVERIFY(test.Search(QStringLiteral("txt")));
    COrvaList* list = test.List();
    const QString readme = u"S:\\docs\\readme.txt"_qs;
    const QString notes = u"S:\\docs\\notes.txt"_qs;
    const auto rowPoint = [&](const QString& name)
    { return list->visualRect(test.Model()->index(test.RowNamed(name), 0)).center(); };

    // A right-click on a row outside the selection selects it alone and offers all four.
    list->selectAll();
    list->clearSelection();
    QCOMPARE(PickFromMenu(list, rowPoint(u"readme.txt"_qs), u"打开"_qs),
             (QStringList{u"打开"_qs, u"打开所在文件夹"_qs, u"复制完整路径"_qs, u"复制名称"_qs}));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(m_openedUrls, QList<QUrl>{MountedUrl(scratch, readme)});
    m_openedUrls.clear();

    // The folder: the file manager shows the entry itself; without one the folder opens.
    PickFromMenu(list, rowPoint(u"readme.txt"_qs), u"打开所在文件夹"_qs);
    QTRY_COMPARE(fileManager.shown, QStringList{MountedUrl(scratch, readme).toString()});
    QVERIFY(m_openedUrls.isEmpty());
    QVERIFY(standInBus.unregisterService(u"org.freedesktop.FileManager1"_qs));
    PickFromMenu(list, rowPoint(u"readme.txt"_qs), u"打开所在文件夹"_qs);
    QTRY_COMPARE(m_openedUrls, QList<QUrl>{MountedUrl(scratch, u"S:\\docs"_qs)});
    QCOMPARE(fileManager.shown.size(), 1);

    // With two rows selected, the copies and the drag carry both, in row order.
    list->selectionModel()->select(test.Model()->index(test.RowNamed(u"notes.txt"_qs), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const bool readmeFirst = test.RowNamed(u"readme.txt"_qs) < test.RowNamed(u"notes.txt"_qs);
    const QStringList paths = readmeFirst ? QStringList{readme, notes} : QStringList{notes, readme};
    PickFromMenu(list, rowPoint(u"readme.txt"_qs), u"复制完整路径"_qs);
    QCOMPARE(QApplication::clipboard()->text(), paths.join(u'\n'));
    PickFromMenu(list, rowPoint(u"readme.txt"_qs), u"复制名称"_qs);
    QCOMPARE(QApplication::clipboard()->text(), QString(paths.join(u'\n')).remove(u"S:\\docs\\"_qs));
    std::unique_ptr<QMimeData> drag(test.Model()->mimeData(list->selectionModel()->selectedIndexes()));
    QVERIFY(drag != nullptr);
    QCOMPARE(drag->urls(), (QList<QUrl>{MountedUrl(scratch, paths[0]), MountedUrl(scratch, paths[1])}));

    // Outside any row: no menu.
    QVERIFY(PickFromMenu(list, QPoint(5, list->viewport()->height() - 3), u"打开"_qs).isEmpty());
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.Texts().join(u'\n')));
}

// A query that scanned the index while it was still being built is answered again once
// the build ends, even though the keyword has not changed since.
void SearchPageTest::queryDuringBuildEnds()
{
    ScratchFolder scratch;
    const std::shared_ptr<CGate> enumeration = ListHeldSmallTree();
    CServiceRecorder recorder;
    CPageUnderTest test;
    const auto openAtEnd = qScopeGuard([enumeration] { enumeration->Open(); });
    test.Start();
    QTRY_COMPARE(enumeration->Waiting(), 1);

    // The query answers before the index is there and is held before it can show it.
    recorder.HoldNextQuery(CServiceRecorder::Hold::AfterQuery);
    test.Keyword()->setText(QStringLiteral("txt"));
    QTRY_COMPARE(recorder.Held(), 1);
    enumeration->Open();
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.contains(kBuildFinished), true, 20000);
    recorder.Release();
    QVERIFY(WaitForWorkers());
    const int matches = CountContaining(kSmallTree, QStringLiteral("txt"));
    QCOMPARE(test.texts.last(), CountText(matches));
    QCOMPARE(test.Model()->rowCount(), matches);
    QCOMPARE(recorder.Queries(), (QStringList{u"txt"_qs, u"txt"_qs}));
}

// A re-index holds exactly what the settings file lists now (a volume added is found,
// one no longer listed is gone) and answers the keyword again, with one status text for
// its start; the list keeps its rows meanwhile.
void SearchPageTest::reindexTakesNewSettings()
{
    ScratchFolder scratch;
    QVERIFY(AttachImageOf('S', kSmallTree));
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QVERIFY(test.Search(QStringLiteral("txt")));
    const int before = test.Model()->rowCount();

    QVERIFY(AttachImageOf('T', {{u"more.txt"}}));
    test.texts.clear();
    test.page->ReindexNow();
    QCOMPARE(test.Model()->rowCount(), before);
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.size(), 3, 20000);
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.texts, (QStringList{kReindex, kBuildFinished, CountText(before + 1)}));
    QCOMPARE(test.Model()->rowCount(), before + 1);
    QVERIFY(test.RowNamed(u"more.txt"_qs) >= 0);

    // F5 and the keyword box's 重新索引 ask for it without a settings change.
    test.texts.clear();
    test.page->ReindexOnRequest();
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.size(), 3, 20000);
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.texts, (QStringList{u"正在重新建立索引 ..."_qs, kBuildFinished, CountText(before + 1)}));

    // S alone again: T's entry goes with the swap.
    scratch.SetVolumeCount(u"1"_qs);
    test.texts.clear();
    test.page->ReindexNow();
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.size(), 3, 20000);
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.texts.last(), CountText(before));
    QCOMPARE(test.RowNamed(u"more.txt"_qs), -1);
}

// While a re-index is held inside its enumeration, the list keeps the last answer's
// rows and every keystroke is answered from the old index; after the swap the keyword
// is answered from the new one.
void SearchPageTest::searchingDuringRebuild()
{
    ScratchFolder scratch;
    std::vector<TestEntry> after = kSmallTree;
    after.push_back({u"docs\\fresh.txt", false, 10});
    // The first build enumerates kSmallTree at once; a later one waits at the gate, then
    // enumerates `after`.
    auto gate = std::make_shared<CGate>();
    gate->Close();
    ScriptedVolume volume = MakeVolume('S', 0x11111111, kSmallTree);
    auto answers = std::make_shared<std::vector<std::vector<EnumAnswer>>>(
        std::vector<std::vector<EnumAnswer>>{volume.enumAnswers, MakeVolume('S', 0x11111111, after).enumAnswers});
    auto builds = std::make_shared<size_t>(0);
    auto served = std::make_shared<size_t>(0);
    volume.enumerate = [answers, builds, served, gate](const MFT_ENUM_DATA_V0& request, DWORD)
    {
        if (request.StartFileReferenceNumber == 0)
        {
            *served = 0;
            if (++*builds > 1)
                gate->Wait();
        }
        const std::vector<EnumAnswer>& build = (*answers)[*builds > 1 ? 1 : 0];
        if (*served < build.size())
            return build[(*served)++];
        return EnumAnswer{{}, false, ERROR_HANDLE_EOF};
    };
    AddScriptedVolume(volume);
    ListInSettings('S', 0x11111111);
    CPageUnderTest test;
    const auto openAtEnd = qScopeGuard([gate] { gate->Open(); });
    QVERIFY(test.StartAndWait());
    QVERIFY(test.Search(u"txt"_qs));
    const int before = test.Model()->rowCount();

    test.texts.clear();
    test.page->ReindexOnRequest();
    QTRY_COMPARE(gate->Waiting(), 1);
    QCOMPARE(test.texts, QStringList{u"正在重新建立索引 ..."_qs});
    QCOMPARE(test.Model()->rowCount(), before);
    QVERIFY(test.RowNamed(u"readme.txt"_qs) >= 0);
    for (const QString& keyword : {u"readme"_qs, u"fresh"_qs, u""_qs})
    {
        test.Keyword()->setText(keyword);
        QTRY_COMPARE(test.texts.last(), CountText(CountContaining(kSmallTree, keyword)));
    }
    QCOMPARE(test.Model()->rowCount(), static_cast<int>(kSmallTree.size()));
    QCOMPARE(ListedNames(test.Model()).size(), static_cast<int>(kSmallTree.size()));

    test.Keyword()->setText(u"fresh"_qs);
    QTRY_COMPARE(test.texts.last(), CountText(0));
    gate->Open();
    QVERIFY(WaitForWorkers(20000));
    QCOMPARE(test.texts.last(), CountText(1));
    QCOMPARE(ListedNames(test.Model()), QStringList{u"fresh.txt"_qs});
}

// Re-indexes asked for during a build make one more build once it ends, announced with
// the text of the cause asked for last, not another cause's.
void SearchPageTest::reindexDuringBuildKeepsItsText()
{
    const QString requested = u"正在重新建立索引 ..."_qs;
    const struct
    {
        const char* name;
        std::vector<void (CSearchDialog::*)()> asked;
        QString announced;
        QString never;
    } cases[] = {
        {"F5", {&CSearchDialog::ReindexOnRequest}, requested, kReindex},
        {"Apply", {&CSearchDialog::ReindexNow}, kReindex, requested},
        {"F5 then Apply", {&CSearchDialog::ReindexOnRequest, &CSearchDialog::ReindexNow}, kReindex, requested},
    };
    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        ClearScriptedVolumes();
        const std::shared_ptr<CGate> enumeration = ListHeldSmallTree();
        const auto openAtEnd = qScopeGuard([enumeration] { enumeration->Open(); });
        CPageUnderTest test;
        test.Start();
        QTRY_COMPARE(enumeration->Waiting(), 1);
        for (const auto ask : c.asked)
            (test.page->*ask)();
        enumeration->Open();
        QTRY_VERIFY_WITH_TIMEOUT(test.texts.count(kBuildFinished) == 2, 20000);
        QVERIFY(WaitForWorkers());
        QVERIFY2(test.texts.count(c.announced) == 1 && !test.texts.contains(c.never),
                 qPrintable(QStringLiteral("%1: %2").arg(c.name, test.texts.join(u" | "))));
        QCOMPARE(test.texts.count(kBuildFinished), 2);
    }
}

// 隐藏系统文件 on a real NTFS: the list keeps exactly the user's entries, at once; a
// query that read the option before it changed is answered again with the new one.
void SearchPageTest::hidingSystemFiles()
{
    ScratchFolder scratch;
    SetHideSystemFilesSetting(false);
    QVERIFY(AttachImageOf('S', kSmallTree));
    CServiceRecorder recorder;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QStringList user;
    for (const TestEntry& entry : kSmallTree)
        user << QString::fromStdU16String(entry.path).section(u'\\', -1);
    user.sort();
    QStringList shown = ListedNames(test.Model());
    for (const QString& system : {u"$MFT"_qs, u"."_qs, u"$Extend"_qs, u"$ObjId"_qs})
        QVERIFY2(shown.contains(system), qPrintable(shown.join(u' ')));

    SetHideSystemFilesSetting(true);
    test.page->QueryAgain();
    QVERIFY(WaitForWorkers());
    shown = ListedNames(test.Model());
    shown.sort();
    QCOMPARE(shown, user);
    QCOMPARE(test.texts.last(), CountText(user.size()));

    // The option changes while a query that read it runs.
    recorder.HoldNextQuery();
    test.page->OnKeywordChange();
    QTRY_COMPARE(recorder.Held(), 1);
    SetHideSystemFilesSetting(false);
    test.page->QueryAgain();
    recorder.Release();
    QVERIFY(WaitForWorkers());
    QVERIFY(ListedNames(test.Model()).contains(u"$MFT"_qs));
}

// A watched image rewritten while the program runs: the new entry is found and the
// removed one gone within 5 seconds, without a keystroke, the list where it was.
void SearchPageTest::watchedVolumeChanges()
{
    ScratchFolder scratch;
    std::vector<TestEntry> entries = kSmallTree;
    for (int i = 0; i < 200; ++i)
        entries.push_back({QStringLiteral("docs\\note%1.txt").arg(i).toStdU16String()});
    QVERIFY(AttachImageOf('W', entries, u"0x5151515151515151"_qs));
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QVERIFY(test.Search(u"txt"_qs));
    const int before = test.Model()->rowCount();
    QScrollBar* bar = test.List()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();

    std::vector<TestEntry> changed = entries;
    changed.erase(std::find_if(changed.begin(), changed.end(), [](const TestEntry& entry)
                               { return entry.path == u"docs\\readme.txt"; }));
    changed.push_back({u"docs\\fresh.txt"});
    QVERIFY(MakeImage(QDir::current().filePath(u"W.new"_qs), changed, u"0x5151515151515151"_qs));
    test.texts.clear();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(std::rename("W.new", "W.img"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(test.texts.size() >= 3, 5000);
    QVERIFY(WaitForWorkers());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(test.texts, (QStringList{u"磁盘内容有变化，正在更新索引 ..."_qs, kBuildFinished, CountText(before)}));
    QVERIFY(test.RowNamed(u"fresh.txt"_qs) >= 0);
    QCOMPARE(test.RowNamed(u"readme.txt"_qs), -1);
    QCOMPARE(bar->value(), place);
}

// Whatever leaves the list empty, the window says why: in the list, or in a box naming
// the settings file.
void SearchPageTest::neverSilentlyEmpty()
{
    const struct
    {
        const char* name;
        std::function<void(const ScratchFolder&)> setUp;
        QString keyword;
        QString emptyText; // what the empty list says
        bool offersImage;
        QString boxText; // a part of the one box expected; empty for none
    } cases[] = {
        {"no volume to index", [](const ScratchFolder&) {}, {},
         u"没有可以索引的 NTFS 卷。可以添加一个磁盘映像或分区，或在“高级设置”中选择要索引的磁盘。"_qs, true, {}},
        {"no match", [](const ScratchFolder&) { AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree)); ListInSettings('S', 0x11111111); },
         u"zzz"_qs, u"没有名称含“zzz”的项目。"_qs, false, {}},
        {"settings file is a folder", [](const ScratchFolder& scratch) { QDir().mkdir(scratch.SettingsFile()); }, {},
         u"没有可以索引的 NTFS 卷。可以添加一个磁盘映像或分区，或在“高级设置”中选择要索引的磁盘。"_qs, true,
         u"OrvaDesktop.ini”无法读取：这是一个目录，不是文件"_qs},
        {"settings file cannot be written",
         [](const ScratchFolder& scratch)
         {
             AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
             ListInSettings('S', 0x11111111);
             QFile::setPermissions(scratch.SettingsFile(), QFile::ReadOwner);
         },
         u"zzz"_qs, u"没有名称含“zzz”的项目。"_qs, false,
         geteuid() == 0 ? QString() : u"OrvaDesktop.ini”无法写入：权限不够"_qs},
    };
    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        ClearScriptedVolumes();
        c.setUp(scratch);
        BoxRecorder boxes;
        CPageUnderTest test;
        QVERIFY2(test.StartAndWait(), c.name);
        QVERIFY2(test.Search(c.keyword), c.name);
        QCOMPARE(test.Model()->rowCount(), 0);
        QVERIFY2(test.List()->EmptyText() == c.emptyText, qPrintable(test.List()->EmptyText()));
        auto* addImage = test.List()->findChild<QPushButton*>(u"addImageButton"_qs);
        QVERIFY2(addImage->isVisible() == c.offersImage, c.name);
        QCOMPARE(boxes.boxes.size(), c.boxText.isEmpty() ? 0 : 1);
        if (!c.boxText.isEmpty())
            QVERIFY2(boxes.boxes[0].text.contains(c.boxText), qPrintable(boxes.boxes[0].text));
        QVERIFY(WaitForWorkers());
    }
}

// With no volume, the list's offer adds a disk image: its entries are found.
void SearchPageTest::addingAnImageEndsTheEmptiness()
{
    ScratchFolder scratch;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QVERIFY(test.List()->findChild<QPushButton*>(u"addImageButton"_qs)->isVisible());
    QVERIFY(AttachImageOf('Q', kSmallTree));
    QVERIFY(orva::platform::DetachImage('Q'));
    // The settings file lists Q already: undo, so that the page adds it itself.
    QVERIFY(QFile::remove(scratch.SettingsFile()));
    test.texts.clear();
    test.page->AddDiskImage(QDir::current().filePath(u"Q.img"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.size(), 3, 20000);
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.texts.first(), u"已添加磁盘映像，正在建立索引 ..."_qs);
    QCOMPARE(ReadVolumeCount(SettingsPath().c_str()), 1);
    QVERIFY(test.RowNamed(u"readme.txt"_qs) >= 0);
    QVERIFY(!test.List()->findChild<QPushButton*>(u"addImageButton"_qs)->isVisible());
}

void SearchPageTest::doubleClick()
{
    ScratchFolder scratch;
    AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
    ListInSettings('S', 0x11111111);
    BoxRecorder boxes;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    COrvaList* list = test.List();
    const auto doubleClickAt = [list](QPoint where)
    {
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, where);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, where);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
    };

    // Outside any row: nothing at all.
    doubleClickAt(QPoint(5, list->viewport()->height() - 3));
    QVERIFY(m_openedUrls.isEmpty());
    QVERIFY(boxes.boxes.isEmpty());

    // An entry of a volume that is not mounted cannot be handed to a program: the user
    // is told, with the entry's whole path.
    const int row = test.RowNamed(QStringLiteral("readme.txt"));
    doubleClickAt(list->visualRect(test.Model()->index(row, 1)).center());
    QVERIFY(m_openedUrls.isEmpty());
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes[0].text.contains(u"S:\\docs\\readme.txt"_qs), qPrintable(boxes.boxes[0].text));
}

// A path of any length is shown and handed on whole, not cut at 260 characters.
void SearchPageTest::longPathRow()
{
    ScratchFolder scratch;
    std::vector<TestEntry> entries;
    std::u16string folder;
    for (int level = 0; level < 5; ++level)
    {
        folder += (folder.empty() ? u"" : u"\\") + std::u16string(220, static_cast<char16_t>(u'a' + level));
        entries.push_back({folder, true});
    }
    entries.push_back({folder + u"\\deep.txt", false, 7});
    AddScriptedVolume(MakeVolume('S', 0x11111111, entries));
    ListInSettings('S', 0x11111111);
    BoxRecorder boxes;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    const int row = test.RowNamed(QStringLiteral("deep.txt"));
    QVERIFY(row >= 0);
    const QString whole = QStringLiteral("S:\\") + QString::fromStdU16String(folder);
    QCOMPARE(whole.size(), 3 + 5 * 220 + 4);
    QCOMPARE(test.Cell(row, 1), whole);

    COrvaList* list = test.List();
    const QPoint where = list->visualRect(test.Model()->index(row, 1)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes[0].text.contains(whole + QStringLiteral("\\deep.txt")));
}

// Records the build could not read are said after the build and after every count.
void SearchPageTest::damageInStatusBar()
{
    ScratchFolder scratch;
    ScriptedVolume volume = MakeVolume('S', 0x11111111, kSmallTree);
    volume.damagedRecords = 12;
    AddScriptedVolume(volume);
    ListInSettings('S', 0x11111111);
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    const QString note = u"（S: 12 条 MFT 记录无法读取，结果可能不完整）"_qs;
    QCOMPARE(test.texts, (QStringList{kBuildStarted, kBuildFinished + note,
                                      CountText(static_cast<int>(kSmallTree.size())) + note}));
}

void SearchPageTest::brokenTimingLog()
{
    ScratchFolder scratch;
    // A folder where the timing log should be: the build's first log entry fails.
    QVERIFY(QDir().mkdir(QStringLiteral("Perf.log")));
    AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
    ListInSettings('S', 0x11111111);
    CPageUnderTest test;
    test.Start();
    QTRY_COMPARE_WITH_TIMEOUT(test.texts.size(), 2, 20000);
    QVERIFY(WaitForWorkers());
    QCOMPARE(test.texts[0], kBuildStarted);
    // The reason in the program's language, not the system's English.
    QCOMPARE(test.texts[1], u"索引未能建立（Perf.log：这是一个目录，不是文件），搜索不到任何项目"_qs);
    QCOMPARE(test.texts.size(), 2);

    QVERIFY(test.Search(QStringLiteral("txt")));
    QCOMPARE(test.texts.last(), CountText(0));
    QCOMPARE(test.Model()->rowCount(), 0);
    QVERIFY(QDir().rmdir(QStringLiteral("Perf.log")));
}

void SearchPageTest::negativeVolumeCount()
{
    ScratchFolder scratch;
    AddScriptedVolume(MakeVolume('S', 0x11111111, kSmallTree));
    ListInSettings('S', 0x11111111);
    scratch.SetVolumeCount(QStringLiteral("-1"));
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    QCOMPARE(test.texts, (QStringList{kBuildStarted, kBuildFinished, CountText(0)}));
}

void SearchPageTest::closingWhileWorkersRun()
{
    ScratchFolder scratch;
    const std::shared_ptr<CGate> enumeration = ListHeldSmallTree();
    CServiceRecorder recorder;
    QStringList texts;
    {
        auto test = std::make_unique<CPageUnderTest>();
        const auto openAtEnd = qScopeGuard(
            [&]
            {
                enumeration->Open();
                recorder.Release();
            });
        test->Start();
        QTRY_COMPARE(enumeration->Waiting(), 1);
        recorder.HoldNextQuery();
        test->Keyword()->setText(QStringLiteral("txt"));
        QTRY_COMPARE(recorder.Queries().size(), 1);
        texts = test->texts;
        // The window goes while the build and a query are inside the engine.
        delete test->window;
        test->window = nullptr;
        QCOMPARE(ActiveServiceWork(), 2);
        enumeration->Open();
        recorder.Release();
        QVERIFY(WaitForWorkers());
        QCOMPARE(texts, QStringList{kBuildStarted});
    }
    QCOMPARE(ActiveServiceWork(), 0);
}

// The program ends while the build, which cannot be interrupted, is still inside the
// engine: in a process of its own (this program, running exitDuringBuildChild), which
// must end at once and with success rather than wait for the build.
void SearchPageTest::exitDuringBuild()
{
    ScratchFolder scratch;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVA_SEARCH_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {u"exitDuringBuildChild"_qs});
    QVERIFY(child.waitForStarted());
    const bool finished = child.waitForFinished(20000);
    const QByteArray output = child.readAll();
    if (!finished)
        child.kill();
    QVERIFY2(finished, output.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(output.contains("PASS   : SearchPageTest::exitDuringBuildChild()"), output.constData());
}

void SearchPageTest::exitDuringBuildChild()
{
    if (qEnvironmentVariableIsEmpty("ORVA_SEARCH_EXIT_CHILD"))
        QSKIP("runs only as the child of exitDuringBuild");
    // The build waits here for ever: only the end of the process ends it.
    const std::shared_ptr<CGate> enumeration = ListHeldSmallTree();
    // Left undeleted: its destructor would wait for the build.
    auto* test = new CPageUnderTest;
    test->Start();
    QTRY_COMPARE(enumeration->Waiting(), 1);
    delete test->window;
    m_buildLeftForExit = true;
    QCOMPARE(ActiveServiceWork(), 1);
}

void SearchPageTest::typingStress()
{
    ScratchFolder scratch;
    // A few thousand names over a small alphabet, so that keywords match some.
    std::vector<TestEntry> entries;
    QRandomGenerator random(20261211);
    const auto randomName = [&random](int length)
    {
        std::u16string name;
        for (int i = 0; i < length; ++i)
            name += static_cast<char16_t>(u"abcdeABCDE"[random.bounded(10)]);
        return name;
    };
    for (int folder = 0; folder < 50; ++folder)
    {
        const std::u16string folderName = u"dir" + randomName(4) + u"_" +
                                          std::u16string(1, char16_t(u'0' + folder % 10)) +
                                          std::u16string(1, char16_t(u'a' + folder / 10));
        entries.push_back({folderName, true});
        for (int file = 0; file < 60; ++file)
            entries.push_back({folderName + u"\\" + randomName(6) + u".txt", false, 100u * file});
    }
    AddScriptedVolume(MakeVolume('S', 0x11111111, entries));
    ListInSettings('S', 0x11111111);
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());

    QElapsedTimer clock;
    clock.start();
    int steps = 0;
    while (clock.elapsed() < 4000)
    {
        QString text = test.Keyword()->text();
        if (text.size() < 4 && random.bounded(3) != 0)
            text += QChar(u"abcdeABC"[random.bounded(8)]);
        else
            text.chop(1 + random.bounded(2));
        test.Keyword()->setText(text);
        const int rows = test.Model()->rowCount();
        if (rows > 0)
            test.List()->scrollTo(test.Model()->index(random.bounded(rows), 0));
        test.List()->grab();
        QCoreApplication::processEvents();
        ++steps;
    }
    QVERIFY(WaitForWorkers());
    QVERIFY(steps > 20);

    const QString keyword = test.Keyword()->text();
    const int matches = CountContaining(entries, keyword);
    QCOMPARE(test.texts.last(), CountText(matches));
    QCOMPARE(test.Model()->rowCount(), matches);
    for (int row = 0; row < std::min(matches, 50); ++row)
        QVERIFY(test.Cell(row, 0).contains(keyword, Qt::CaseInsensitive));
}

// The trace the keystroke benchmark reads: one line per keystroke, with the text it made
// and the count the status bar showed for it, or "superseded" when the page skipped it.
void SearchPageTest::keystrokeTrace()
{
    ScratchFolder scratch;
    const QString tracePath = QDir::current().filePath(QStringLiteral("keys.trace"));
    qputenv("ORVA_TRACE_KEYS", tracePath.toLocal8Bit());
    const auto unsetAtEnd = qScopeGuard([] { qunsetenv("ORVA_TRACE_KEYS"); });
    std::vector<TestEntry> entries = kSmallTree;
    for (const char16_t* name : {u"read.me", u"readme.md", u"Thread.cpp", u"项目报告.doc"})
        entries.push_back({name});
    AddScriptedVolume(MakeVolume('S', 0x11111111, entries));
    ListInSettings('S', 0x11111111);
    CServiceRecorder recorder;
    CPageUnderTest test;
    QVERIFY(test.StartAndWait());
    test.window->activateWindow();
    test.Keyword()->setFocus();

    // One query per keystroke.
    for (const QString& key : {u"r"_qs, u"E"_qs, u"a"_qs})
    {
        QTest::keyClicks(test.Keyword(), key);
        QVERIFY(WaitForWorkers());
    }
    // Typed while the query for "rEad" is held: "rEadm" is skipped, "rEadme" answered.
    recorder.HoldNextQuery();
    QTest::keyClicks(test.Keyword(), u"d"_qs);
    QTRY_COMPARE(recorder.Queries().size(), 5);
    QTest::keyClicks(test.Keyword(), u"me"_qs);
    constexpr int kHeldMs = 60;
    QTest::qWait(kHeldMs);
    recorder.Release();
    QVERIFY(WaitForWorkers());
    // A text set by the program is no keystroke; Chinese typed into the box is.
    QVERIFY(test.Search(QString()));
    for (const QString& key : {u"项"_qs, u"目"_qs})
    {
        QTest::sendKeyEvent(QTest::Click, test.Keyword(), Qt::Key_unknown, key, Qt::NoModifier);
        QVERIFY(WaitForWorkers());
    }
    QCOMPARE(recorder.Queries(), (QStringList{u""_qs, u"r"_qs, u"rE"_qs, u"rEa"_qs, u"rEad"_qs, u"rEadme"_qs,
                                              u""_qs, u"项"_qs, u"项目"_qs}));

    QFile trace(tracePath);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QStringList keys;
    QStringList statuses;
    double heldQueryMs = 0;
    QRect box;
    for (const QString& line : QString::fromUtf8(trace.readAll()).split(u'\n', Qt::SkipEmptyParts))
    {
        const QStringList fields = line.split(u'\t');
        bool isNumber = false;
        const double ms = fields.value(1).toDouble(&isNumber);
        QVERIFY2(isNumber && ms >= 0, qPrintable(line));
        if (fields[0] == u"status" && fields.size() == 3)
            statuses << fields[2];
        else if (fields[0] == u"box" && fields.size() == 6)
            box = QRect(fields[2].toInt(), fields[3].toInt(), fields[4].toInt(), fields[5].toInt());
        else if (fields[0] == u"key" && fields.size() == 7)
            keys << fields[6] + u' ' + fields[2];
        else
            QFAIL(qPrintable(u"unexpected line: "_qs + line));
        if (fields[0] != u"key" || fields[2] == u"superseded")
            continue;
        // The three parts of an answered keystroke add up to its time.
        const double parts = fields[3].toDouble() + fields[4].toDouble() + fields[5].toDouble();
        QVERIFY2(qAbs(parts - ms) < 0.01, qPrintable(line));
        if (fields[6] == u"rEad")
            heldQueryMs = fields[4].toDouble();
    }
    const auto answer = [&entries](const QString& keyword)
    { return keyword + u' ' + QString::number(CountContaining(entries, keyword)); };
    QCOMPARE(keys, (QStringList{answer(u"r"_qs), answer(u"rE"_qs), answer(u"rEa"_qs), answer(u"rEad"_qs),
                                u"rEadm superseded"_qs, answer(u"rEadme"_qs), answer(u"项"_qs),
                                answer(u"项目"_qs)}));
    // The query was held inside the engine call: its part holds the hold.
    QVERIFY2(heldQueryMs >= kHeldMs, qPrintable(QString::number(heldQueryMs)));
    QCOMPARE(statuses, test.texts);
    QCOMPARE(box, QRect(test.Keyword()->mapToGlobal(QPoint(0, 0)), test.Keyword()->size()));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SearchPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SearchPageTest.moc"

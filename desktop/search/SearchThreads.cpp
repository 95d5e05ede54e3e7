// The search page's background work: loading the volumes, the build thread and the query
// threads with their handshake (see SearchDialog.h).
#include "KeyTrace.h"
#include "PageLink.h"
#include "QuerySyntax.h"
#include "platform/Exceptions.h"
#include "platform/LastError.h"
#include "RowText.h"
#include "SearchDialog.h"
#include "SystemErrorText.h"
#include "VolumeSettings.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace
{
const QString kFirstBuildText = QStringLiteral("首次运行，正在读取磁盘结构，请耐心等待 ...");
// Translated when shown, not when the program loads: the translators are installed later.
QString BuildStartedText() { return QCoreApplication::translate("CSearchDialog", "正在建立索引，请稍候 ..."); }
QString ReindexText() { return QCoreApplication::translate("CSearchDialog", "设置已应用，正在重新建立索引 ..."); }
QString RequestedReindexText() { return QCoreApplication::translate("CSearchDialog", "正在重新建立索引 ..."); }
const QString kBuildFinishedText = QStringLiteral("初始化完成，可以正常使用");
const QString kLoadOutOfMemoryText = QStringLiteral("内存不足，未能加载磁盘，搜索不到任何项目");
const QString kBuildOutOfMemoryText = QStringLiteral("内存不足，索引未能建立，搜索不到任何项目");

QString CountText(DWORD count)
{
    return QStringLiteral("共有符合的项目 %1 个").arg(count);
}

// "索引未能建立（Perf.log：资源暂时不可用），…": the file and the system's reason.
QString BuildFailedText(const std::u16string& fileName, int errnoValue)
{
    return QStringLiteral("索引未能建立（%1），搜索不到任何项目")
        .arg(QStringLiteral("%1：%2").arg(QString::fromStdU16String(fileName), SystemErrorText(errnoValue)));
}

// "E: 12，F: 3": the volumes the last build read with damaged MFT records, with how many.
QString DamageNote(const COrvaService& service)
{
    QStringList volumes;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
    {
        BOOL indexed = FALSE;
        ULONGLONG damaged = 0;
        if (service.GetVolumeBuildState(letter, &indexed, &damaged) && damaged != 0)
            volumes << QStringLiteral("%1: %2").arg(QChar(letter)).arg(damaged);
    }
    if (volumes.isEmpty())
        return {};
    return QCoreApplication::translate("CSearchDialog", "（%1 条 MFT 记录无法读取，结果可能不完整）")
        .arg(volumes.join(QStringLiteral("，")));
}

// Starts `procedure` on a thread of its own and detaches it. The empty id when the thread
// cannot be created.
template <typename Procedure>
std::thread::id StartWorker(Procedure procedure, const std::shared_ptr<CPageLink>& link)
{
    try
    {
        std::thread worker(procedure, link, std::make_unique<CServiceWork>());
        const std::thread::id id = worker.get_id();
        worker.detach();
        return id;
    }
    catch (const std::system_error&)
    {
        return {};
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace

std::mutex& PageLinkLock()
{
    static std::mutex lock;
    return lock;
}

bool RunOnPage(const std::shared_ptr<CPageLink>& link, std::function<void(CSearchDialog&)> work)
{
    struct CHandOver
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false; // Guarded by lock.
        bool ran = false;  // Guarded by lock.
    };
    auto handOver = std::make_shared<CHandOver>();
    // The worker is released when the last copy of `release` goes: after the call has
    // run, or when the posted call is thrown away unrun because its page is destroyed.
    auto release = std::shared_ptr<void>(nullptr,
                                         [handOver](void*)
                                         {
                                             std::lock_guard lock(handOver->lock);
                                             handOver->done = true;
                                             handOver->finished.notify_one();
                                         });
    {
        std::lock_guard lock(PageLinkLock());
        if (link->page == nullptr)
            return false;
        // The call takes the lock again before it reads anything it carries.
        QMetaObject::invokeMethod(
            link->page,
            [link, work = std::move(work), handOver, release]() mutable
            {
                CSearchDialog* page = nullptr;
                {
                    std::lock_guard pageLock(PageLinkLock());
                    page = link->page;
                }
                if (page != nullptr)
                {
                    work(*page);
                    std::lock_guard handOverLock(handOver->lock);
                    handOver->ran = true;
                }
                release.reset();
            },
            Qt::QueuedConnection);
    }
    release.reset();
    std::unique_lock lock(handOver->lock);
    handOver->finished.wait(lock, [&handOver] { return handOver->done; });
    return handOver->ran;
}

void CSearchDialog::LoadVolumesAndBuild()
{
    WCHAR path[MAX_PATH] = {};
    LONG count = 0;
    if (GetSettingsFilePath(path))
    {
        ReportSettingsFileProblem(path);
        count = ReadVolumeCount(path);
    }

    m_volumeNote.clear();
    m_bHasVolume = false;
    try
    {
        COrvaService* service = GetServiceInstance();
        CVolumeSettings settings;
        QStringList refused;
        // Compared as signed numbers, so that a negative count registers nothing.
        for (LONG i = 0; i < count; ++i)
        {
            ReadVolumeSettings(path, static_cast<DWORD>(i), settings);
            if (service->VolumeExists(settings.SerialNumber) ||
                service->AddVolume(settings.SerialNumber, settings.VolumeRootPath,
                                   static_cast<ULONGLONG>(settings.UsnMaximumSize),
                                   static_cast<ULONGLONG>(settings.UsnAllocationDelta), settings.InitHash,
                                   settings.MonitorChanges))
                m_bHasVolume = true;
            else
                refused << RefusedVolumeText(settings.VolumeRootPath, GetLastError());
        }
        if (!refused.isEmpty())
            m_volumeNote = QCoreApplication::translate("CSearchDialog", "（%1）").arg(refused.join(u'；'));
    }
    catch (const CMemoryException&)
    {
        SetStatusText(kLoadOutOfMemoryText);
        return;
    }
    catch (const std::bad_alloc&)
    {
        SetStatusText(kLoadOutOfMemoryText);
        return;
    }
    m_hBuildThread = StartWorker(&CSearchDialog::BuildThreadProc, m_link);
    m_bBuilding = m_hBuildThread != std::thread::id();
}

void CSearchDialog::ReindexOnRequest()
{
    ReindexNow();
    // Shown when the build thread starts, which is after this returns.
    if (!m_bReindexOwed)
        m_buildStartText = RequestedReindexText();
}

void CSearchDialog::ReindexNow()
{
    if (m_bBuilding)
    {
        m_bReindexOwed = true;
        return;
    }
    // No row of the old index is fetched while the new one is built.
    m_listModel->SetItemCount(0);
    m_buildStartText = ReindexText();
    LoadVolumesAndBuild();
}

void CSearchDialog::OnBuildEnded()
{
    m_bBuilding = false;
    if (std::exchange(m_bReindexOwed, false))
        ReindexNow();
}

void CSearchDialog::SetFirstRun(bool firstRun)
{
    m_buildStartText = firstRun ? kFirstBuildText : BuildStartedText();
}

void CSearchDialog::BuildThreadProc(std::shared_ptr<CPageLink> link, std::unique_ptr<CServiceWork> /*work*/)
{
    RunOnPage(link, [](CSearchDialog& page) { page.SetStatusText(page.m_buildStartText); });
    // Only plain C++ data crosses to the UI thread; the texts are made there.
    std::optional<std::pair<std::u16string, int>> fileFailure;
    bool outOfMemory = false;
    QString damageNote;
    try
    {
        COrvaService* service = GetServiceInstance();
        service->CreateDatabase();
        damageNote = DamageNote(*service);
    }
    catch (const CFileException& exception)
    {
        fileFailure.emplace(exception.m_strFileName, static_cast<int>(exception.m_lOsError));
    }
    catch (const CMemoryException&)
    {
        outOfMemory = true;
    }
    catch (const std::bad_alloc&)
    {
        outOfMemory = true;
    }
    // After a failure the index stays not ready and every query answers 0; the failure
    // stays in the status bar until the user types.
    if (fileFailure || outOfMemory)
    {
        RunOnPage(link,
                  [&fileFailure](CSearchDialog& page) {
                      page.SetStatusText(fileFailure ? BuildFailedText(fileFailure->first, fileFailure->second)
                                                 : kBuildOutOfMemoryText);
                      page.OnBuildEnded();
                  });
        return;
    }
    RunOnPage(link,
              [&damageNote](CSearchDialog& page)
              {
                  page.m_damageNote = damageNote;
                  page.SetStatusText(kBuildFinishedText + damageNote + page.m_volumeNote);
                  page.QueryAgain();
                  page.OnBuildEnded();
              });
}

void CSearchDialog::OnKeywordChange()
{
    if (m_hQueryThread != std::thread::id())
        return;
    m_hQueryThread = StartWorker(&CSearchDialog::QueryThreadProc, m_link);
}

void CSearchDialog::QueryAgain()
{
    // A query running now may have scanned the old index, or queried with the old
    // options: its count is stale however the text compares, so the next query is owed
    // in any case.
    if (m_hQueryThread != std::thread::id())
        m_bQueryStale = true;
    else
        OnKeywordChange();
}

void CSearchDialog::QueryThreadProc(std::shared_ptr<CPageLink> link, std::unique_ptr<CServiceWork> /*work*/)
{
    std::u16string keyword;
    int flag = 0;
    if (!RunOnPage(link,
                   [&keyword, &flag](CSearchDialog& page)
                   {
                       keyword = page.ReadKeyword().toStdU16String();
                       flag = QueryFlagFromSettings();
                   }))
        return;
    // Timed for the keystroke trace: two clock readings per query.
    const CKeyTrace::Clock::time_point started = CKeyTrace::Clock::now();
    QueryError error;
    const DWORD count = QueryService(keyword, flag, &error);
    const CKeyTrace::Clock::time_point finished = CKeyTrace::Clock::now();
    RunOnPage(link,
              [&keyword, &error, count, started, finished](CSearchDialog& page)
              {
                  page.FinishQuery(keyword, count, error);
                  if (page.m_keyTrace)
                      page.m_keyTrace->CountShown(QString::fromStdU16String(keyword), count, started,
                                                  finished);
              });
}

void CSearchDialog::FinishQuery(const std::u16string& queriedKeyword, DWORD count, const QueryError& error)
{
    m_listModel->SetItemCount(count);
    ShowWhyEmpty(QString::fromStdU16String(queriedKeyword));
    // A new answer starts at its best matches.
    m_listResult->scrollToTop();
    SetStatusText(error.code == QueryErrorCode::None
                      ? CountText(count) + m_damageNote + m_volumeNote
                      : QueryErrorText(error, QString::fromStdU16String(queriedKeyword)));
    // The marker is cleared before the text is read again: a change from here on starts
    // a thread of its own, a change before here is caught by the comparison.
    m_hQueryThread = {};
    const bool stale = std::exchange(m_bQueryStale, false);
    if (stale || KeywordsDiffer(ReadKeyword(), QString::fromStdU16String(queriedKeyword)))
        OnKeywordChange();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The search page's background work: loading the volumes, the build thread and the query
// threads with their handshake (see SearchDialog.h).
#include "ConfiguredVolumes.h"
#include "KeyTrace.h"
#include "PageLink.h"
#include "QuerySyntax.h"
#include "platform/Exceptions.h"
#include "RowText.h"
#include "SearchDialog.h"
#include "SystemErrorText.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
const QString kFirstBuildText = QStringLiteral("首次运行，正在读取磁盘结构，请耐心等待 ...");
// Translated when shown, not when the program loads: the translators are installed later.
QString BuildStartedText() { return QCoreApplication::translate("CSearchDialog", "正在建立索引，请稍候 ..."); }
QString ReindexText(CSearchDialog::ReindexCause cause)
{
    switch (cause)
    {
    case CSearchDialog::ReindexCause::SettingsApplied:
        return QCoreApplication::translate("CSearchDialog", "设置已应用，正在重新建立索引 ...");
    case CSearchDialog::ReindexCause::ImageAdded:
        return QCoreApplication::translate("CSearchDialog", "已添加磁盘映像，正在建立索引 ...");
    case CSearchDialog::ReindexCause::VolumesChanged:
        return QCoreApplication::translate("CSearchDialog", "磁盘内容有变化，正在更新索引 ...");
    case CSearchDialog::ReindexCause::Requested:
        break;
    }
    return QCoreApplication::translate("CSearchDialog", "正在重新建立索引 ...");
}
const QString kBuildFinishedText = QStringLiteral("初始化完成，可以正常使用");
const QString kLoadOutOfMemoryText = QStringLiteral("内存不足，未能加载磁盘，搜索不到任何项目");
const QString kBuildOutOfMemoryText = QStringLiteral("内存不足，索引未能建立，搜索不到任何项目");

QString CountText(DWORD count)
{
    return QStringLiteral("共有符合的项目 %1 个").arg(count);
}

// "索引未能建立（Perf.log：资源暂时不可用），…": the file and the system's reason; when
// an earlier index is `kept`, that the search goes on in it.
QString BuildFailedText(const std::u16string& fileName, int errnoValue, bool kept)
{
    const QString reason =
        QStringLiteral("%1：%2").arg(QString::fromStdU16String(fileName), SystemErrorText(errnoValue));
    if (kept)
        return QCoreApplication::translate("CSearchDialog", "索引未能重新建立（%1），仍按上次的索引搜索")
            .arg(reason);
    return QStringLiteral("索引未能建立（%1），搜索不到任何项目").arg(reason);
}

QString KeptOutOfMemoryText()
{
    return QCoreApplication::translate("CSearchDialog", "内存不足，索引未能重新建立，仍按上次的索引搜索");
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
template <typename Procedure, typename... Arguments>
std::thread::id StartWorker(Procedure procedure, const std::shared_ptr<CPageLink>& link, Arguments&&... arguments)
{
    try
    {
        std::thread worker(procedure, link, std::make_unique<CServiceWork>(), std::forward<Arguments>(arguments)...);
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
    std::vector<CVolumeSettings> volumes;
    try
    {
        if (GetSettingsFilePath(path))
        {
            ReportSettingsFileProblem(path);
            volumes = ReadVolumeList(path);
        }
    }
    catch (const std::bad_alloc&)
    {
        SetStatusText(kLoadOutOfMemoryText);
        return;
    }
    // Until the first build says which can be indexed, a listed volume counts as one.
    if (!m_bBuilt)
        m_bHasVolume = !volumes.empty();
    m_hBuildThread = StartWorker(&CSearchDialog::BuildThreadProc, m_link, std::move(volumes), m_watchedVolumes);
    m_bBuilding = m_hBuildThread != std::thread::id();
}

void CSearchDialog::ReindexOnRequest() { Reindex(ReindexCause::Requested); }

void CSearchDialog::ReindexNow() { Reindex(ReindexCause::SettingsApplied); }

void CSearchDialog::Reindex(ReindexCause cause)
{
    if (m_bBuilding)
    {
        m_owedReindex = cause;
        return;
    }
    // The list keeps showing the last answer, read from the index that gave it, until
    // the new index answers. The text is shown when the build thread starts.
    m_buildStartText = ReindexText(cause);
    LoadVolumesAndBuild();
}

void CSearchDialog::OnBuildEnded()
{
    m_bBuilding = false;
    if (const std::optional<ReindexCause> owed = std::exchange(m_owedReindex, std::nullopt))
        Reindex(*owed);
}

void CSearchDialog::SetFirstRun(bool firstRun)
{
    m_buildStartText = firstRun ? kFirstBuildText : BuildStartedText();
}

void CSearchDialog::BuildThreadProc(std::shared_ptr<CPageLink> link, std::unique_ptr<CServiceWork> /*work*/,
                                    std::vector<CVolumeSettings> volumes, std::vector<std::u16string> watched)
{
    RunOnPage(link, [](CSearchDialog& page) { page.SetStatusText(page.m_buildStartText); });
    // Only plain C++ data crosses to the UI thread; the texts are made there.
    std::optional<std::pair<std::u16string, int>> fileFailure;
    bool outOfMemory = false;
    bool hasVolume = false;
    std::vector<std::pair<std::u16string, DWORD>> refused;
    std::vector<std::u16string> monitored;
    QString damageNote;
    CIndexHolder* service = nullptr;
    try
    {
        service = GetServiceInstance();
        // The new index holds exactly the volumes listed now: one no longer listed is
        // gone with the swap.
        service->Rebuild(
            [&](COrvaService& fresh)
            {
                const std::vector<CVolumeSettings> registered = RegisterConfiguredVolumes(fresh, volumes, &refused);
                hasVolume = !registered.empty();
                for (const CVolumeSettings& settings : registered)
                {
                    if (settings.MonitorChanges != 0)
                        monitored.emplace_back(settings.VolumeRootPath);
                }
            });
        damageNote = DamageNote(*service->Current());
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
    // After a failure the index searched so far stays (none after a failed first build:
    // every query answers 0); the failure stays in the status bar until the user types.
    if (fileFailure || outOfMemory)
    {
        const bool kept = service != nullptr && service->Current() != nullptr;
        RunOnPage(link,
                  [&fileFailure, kept](CSearchDialog& page)
                  {
                      page.SetStatusText(fileFailure ? BuildFailedText(fileFailure->first, fileFailure->second, kept)
                                                     : kept ? KeptOutOfMemoryText() : kBuildOutOfMemoryText);
                      page.OnBuildEnded();
                  });
        return;
    }
    // Volumes listed twice are watched once.
    std::sort(monitored.begin(), monitored.end());
    monitored.erase(std::unique(monitored.begin(), monitored.end()), monitored.end());
    const bool watchAnew = monitored != watched;
    std::unique_ptr<orva::platform::VolumeChangeMonitor> monitor;
    if (watchAnew)
        monitor = WatchVolumes(link, monitored);
    RunOnPage(link,
              [&damageNote, &refused, hasVolume, watchAnew, &monitor, &monitored](CSearchDialog& page)
              {
                  if (watchAnew)
                  {
                      page.m_volumeMonitor = std::move(monitor);
                      page.m_watchedVolumes = std::move(monitored);
                  }
                  QStringList refusedTexts;
                  for (const auto& [rootPath, lastError] : refused)
                      refusedTexts << RefusedVolumeText(rootPath.c_str(), lastError);
                  page.m_volumeNote = refusedTexts.isEmpty()
                                          ? QString()
                                          : QCoreApplication::translate("CSearchDialog", "（%1）")
                                                .arg(refusedTexts.join(u'；'));
                  page.m_bHasVolume = hasVolume;
                  page.m_bBuilt = true;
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
    // Read here, as the text changes, rather than by the thread through a call back to
    // this thread: the query starts while the keyword box is still being repainted.
    CQueryRequest request{ReadKeyword().toStdU16String(), QueryFlagFromSettings(), m_listResult->CurrentSort()};
    m_hQueryThread = StartWorker(&CSearchDialog::QueryThreadProc, m_link, std::move(request));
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

void CSearchDialog::QueryThreadProc(std::shared_ptr<CPageLink> link, std::unique_ptr<CServiceWork> /*work*/,
                                    CQueryRequest request)
{
    {
        // A page closed before the thread ran wants no answer.
        std::lock_guard lock(PageLinkLock());
        if (link->page == nullptr)
            return;
    }
    const std::u16string& keyword = request.keyword;
    int flag = request.flag;
    const std::optional<COrvaList::Sort>& sort = request.sort;
    // A sorted answer that the keyword only narrows is filtered in its order; the sort
    // below then finds it in place.
    if (sort)
        flag |= _QUERY_KEEP_SORT;
    // Timed for the keystroke trace: two clock readings per query.
    const CKeyTrace::Clock::time_point started = CKeyTrace::Clock::now();
    QueryError error;
    const DWORD count = QueryService(keyword, flag, &error);
    // Every answer is shown in the order the header asks for; one the engine cannot sort
    // (no memory for it) is shown in its own order.
    if (sort && count > 1)
        SortServiceResults(sort->order, sort->descending);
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
    // A new answer starts at its best matches; the same keyword answered again (after a
    // re-index) keeps the list where it was.
    if (std::exchange(m_shownKeyword, queriedKeyword) != queriedKeyword)
        m_listResult->scrollToTop();
    m_listResult->LayOutRowsNow();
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

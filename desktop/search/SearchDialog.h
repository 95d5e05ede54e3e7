// SPDX-License-Identifier: GPL-3.0-or-later
// CSearchDialog: the first tab's page. A keyword box, the button "搜索(&S)" and the
// result view COrvaList; the anchor of the background work.
//
// Order of events: the main window constructs the page and calls Create (the page is then
// a hidden child of the tab control); its first paint reads the configured volumes and
// starts the build thread, which registers them on a new index and builds it
// (LoadVolumesAndBuild); from then on every change of the keyword text starts a query
// thread unless one runs (OnKeywordChange), and the view's model (COrvaListModel) fetches
// each row it paints, one engine call per row.
//
// A re-index (ReindexNow) builds the new index beside the searched one: typing goes on
// over the old index, the list keeps the last answer's rows, and once the new index is
// swapped in the keyword is answered again from it.
//
// The query handshake: at most one query thread at a time. The running thread installs
// its count, clears the busy marker and compares the keyword box with the text it
// queried, all in one step on the UI thread; if the text changed (other than in the case
// of ASCII letters) it starts the next query itself. So after the last keystroke exactly
// one more query runs, for the final text, and the texts typed in between are skipped.
//
// Worker threads reach the page only through a CPageLink: a call that runs on the UI
// thread while the worker waits, and that never runs once the page is being destroyed.
// So a worker outliving the window (the build cannot be interrupted) touches no window.
#pragma once

#include "OrvaList.h"
#include "ServiceInstance.h"
#include "VolumeSettings.h"
#include "platform/VolumeChanges.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

class CKeyTrace;
class QLineEdit;
class QPushButton;
struct CPageLink;

class CSearchDialog final : public QWidget
{
    Q_OBJECT

public:
    // The keyword box is read into 260 units, terminator included.
    static constexpr qsizetype kKeywordLength = MAX_PATH - 1;

    // `owner` is the main window: it receives the status texts.
    explicit CSearchDialog(QWidget* owner);
    ~CSearchDialog() override;

    // Makes the page a hidden child of `parent` (the tab control). `templateId` is 107.
    bool Create(unsigned templateId, QWidget* parent);

    // What the result view shows in `column` of `item` for `role`: the model's answer
    // (COrvaListModel lists the roles).
    QVariant OnGetDispInfo(int item, int column, int role) const;

    COrvaList* ResultList() const { return m_listResult; }

    // Starts a query thread for the keyword box's text unless one runs.
    void OnKeywordChange();
    // Queries the keyword box's text again, now or, while a query runs, once it has
    // answered: the index or the options the text is queried with have changed.
    void QueryAgain();

    // Reads every volume of the settings file and starts the build thread, which
    // registers them on a new index, builds it and swaps it in. Runs from the first paint
    // and from every re-index.
    void LoadVolumesAndBuild();

    // What made the index be built again; each is announced by its own status text.
    enum class ReindexCause
    {
        SettingsApplied, // the settings page's Apply
        Requested,       // F5 and the keyword box's 重新索引
        ImageAdded,      // a disk image or partition added from the empty list
        VolumesChanged,  // a watched volume changed (VolumeWatching.cpp)
    };

    // Builds the index again from the settings file, in the background: the new index
    // holds exactly the volumes listed now (one no longer listed is gone from the
    // results after the swap). Until then the list keeps its rows and typing searches
    // the old index. During a build the next one starts when it ends, announced as the
    // last cause asked for meanwhile.
    void Reindex(ReindexCause cause);
    // Reindex after the settings page applied its settings.
    void ReindexNow();
    // F5 and the menu's 重新索引: every volume again, now.
    void ReindexOnRequest();

    // Whether this start is the program's first (the first-run question was agreed to):
    // only then does the build say it reads the disks for the first time. Not first by
    // default.
    void SetFirstRun(bool firstRun);

    // Attaches the disk image or partition `imagePath`, lists its NTFS volumes in the
    // settings file and re-indexes; a box says why when it cannot (DiskImage.h).
    void AddDiskImage(const QString& imagePath);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void OnInitDialog();
    void OnSize(int width, int height);
    void OnItemDblClk(const QModelIndex& index);
    void FocusKeywordBox();
    bool OnKeywordBoxKey(const QKeyEvent* key);
    bool OnListKey(const QKeyEvent* key);
    void OnListContextMenu(const QPoint& position);
    QStringList SelectedFullPaths() const;
    void OnBuildEnded();
    void ReportSettingsFileProblem(LPCWSTR path);
    static QString RefusedVolumeText(LPCWSTR rootPath, DWORD lastError);
    void ShowWhyEmpty(const QString& keyword);
    void PlaceAddImageButton();
    void OnAddDiskImage();
    void SetStatusText(const QString& text);
    QString ReadKeyword() const;
    void FinishQuery(const std::u16string& queriedKeyword, DWORD count, const QueryError& error);
    void OnKeywordBoxContextMenu(const QPoint& position);

    // Builds from `volumes`; then watches those that ask for it, unless they are the
    // `watched` ones already.
    static void BuildThreadProc(std::shared_ptr<CPageLink> link, std::unique_ptr<CServiceWork> work,
                                std::vector<CVolumeSettings> volumes, std::vector<std::u16string> watched);
    // The monitor of the volumes `volumeNames`, which re-indexes on a change; null when
    // none of them can be watched. Runs on the build thread (a watch may walk a mount).
    static std::unique_ptr<orva::platform::VolumeChangeMonitor>
    WatchVolumes(const std::shared_ptr<CPageLink>& link, const std::vector<std::u16string>& volumeNames);
    void OnVolumesChanged();
    // What a query thread asks: the keyword box's text, the query flags of the settings
    // and the order the list shows, read on the UI thread as the thread starts.
    struct CQueryRequest
    {
        std::u16string keyword;
        int flag = 0;
        std::optional<COrvaList::Sort> sort;
    };
    static void QueryThreadProc(std::shared_ptr<CPageLink> link, std::unique_ptr<CServiceWork> work,
                                CQueryRequest request);

    // Worker threads are detached when they start, so the system reclaims each one as it
    // ends; the ids only mark them. An empty id is the null handle.
    std::thread::id m_hBuildThread;
    // The busy marker: set from the start of a query thread until it has installed its
    // count. Read and written on the UI thread only.
    std::thread::id m_hQueryThread;
    // Set when the index was built while a query ran: that query's answer is stale.
    // UI thread only.
    bool m_bQueryStale = false;
    // A build thread runs; a re-index was asked for meanwhile, and why. UI thread only.
    bool m_bBuilding = false;
    std::optional<ReindexCause> m_owedReindex;
    // Set by each build: some listed volume is registered; the listed volumes that are
    // not, with why, for the status bar. Before the first build ends, whether the
    // settings file lists a volume. UI thread only.
    bool m_bHasVolume = false;
    bool m_bBuilt = false;
    QString m_volumeNote;
    bool m_bSettingsFileChecked = false;
    // The status text the next build starts with.
    QString m_buildStartText;
    QObject* m_pStatusWnd = nullptr;
    bool m_bFirstPaint = true;

    QWidget* m_owner;
    std::shared_ptr<CPageLink> m_link;
    QLineEdit* m_keywordBox = nullptr;
    QPushButton* m_searchButton = nullptr;
    // Offered in the empty list while no volume can be indexed.
    QPushButton* m_addImageButton = nullptr;
    COrvaList* m_listResult = nullptr;
    COrvaListModel* m_listModel = nullptr;
    // Null unless the environment asks for the keystroke trace (KeyTrace.h).
    std::unique_ptr<CKeyTrace> m_keyTrace;
    // The volumes watched for changes (indexed, with MonitorChanges set) and their
    // monitor. UI thread only.
    std::vector<std::u16string> m_watchedVolumes;
    std::unique_ptr<orva::platform::VolumeChangeMonitor> m_volumeMonitor;
    // The keyword of the answer the list shows: answered again (after a re-index), the
    // list keeps its place. UI thread only.
    std::u16string m_shownKeyword;
    // Said after every count while the last build read volumes with damaged MFT records
    // ("E: 12"); empty when it read every record.
    QString m_damageNote;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// The search page's watch over the volumes whose settings ask for it (MonitorChanges=1):
// a change on one of them re-indexes, as F5 does, once the change has settled. How each
// volume is watched is the platform's choice (platform/VolumeChanges.h). The engine
// keeps every volume in one index, so a change on one volume rebuilds them all; the
// rebuild happens beside the searched index, so typing goes on meanwhile.
#include "PageLink.h"
#include "SearchDialog.h"

#include <QMetaObject>

std::unique_ptr<orva::platform::VolumeChangeMonitor>
CSearchDialog::WatchVolumes(const std::shared_ptr<CPageLink>& link, const std::vector<std::u16string>& volumeNames)
{
    std::vector<orva::platform::VolumeChangeMonitor::Watched> watches;
    for (const std::u16string& volumeName : volumeNames)
        if (std::unique_ptr<orva::platform::VolumeWatch> watch = orva::platform::WatchVolume(volumeName))
            watches.push_back({volumeName, std::move(watch)});
    if (watches.empty())
        return nullptr;
    // The monitor's thread only posts: the page may be destroying the monitor, which
    // waits for that thread, so it must never wait for the page.
    return std::make_unique<orva::platform::VolumeChangeMonitor>(
        std::move(watches),
        [link](const std::vector<std::u16string>&)
        {
            std::lock_guard lock(PageLinkLock());
            if (CSearchDialog* page = link->page)
                QMetaObject::invokeMethod(page, [page] { page->OnVolumesChanged(); }, Qt::QueuedConnection);
        });
}

void CSearchDialog::OnVolumesChanged()
{
    Reindex(ReindexCause::VolumesChanged);
}

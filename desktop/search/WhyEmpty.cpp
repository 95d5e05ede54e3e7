// SPDX-License-Identifier: GPL-3.0-or-later
// The search page's words for what it cannot show: a settings file it cannot use, a
// listed volume it cannot index, no volume at all, no match for the keyword. With no
// volume the list offers to add a disk image or partition.
#include "DiskImage.h"
#include "SearchDialog.h"
#include "SystemErrorText.h"
#include "WideText.h"

#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"
#include "platform/Volume.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString Text(const char* source)
{
    return QCoreApplication::translate("CSearchDialog", source);
}

// The errno that keeps the settings file from being read (`*reading` true) or written;
// 0 when it can be both, or does not exist in a folder where it can be made.
int SettingsFileErrno(const std::string& file, bool* reading)
{
    struct stat status{};
    *reading = true;
    if (stat(file.c_str(), &status) != 0)
    {
        *reading = false;
        const std::string folder = QFileInfo(QString::fromStdString(file)).absolutePath().toStdString();
        return errno == ENOENT && access(folder.c_str(), W_OK) != 0 ? errno : 0;
    }
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    const int descriptor = open(file.c_str(), O_RDONLY);
    if (descriptor < 0)
        return errno;
    close(descriptor);
    *reading = false;
    return access(file.c_str(), W_OK) != 0 ? errno : 0;
}

// "S:\" for a volume with a drive letter, else its volume name.
QString VolumeDisplayName(LPCWSTR rootPath)
{
    WCHAR paths[MAX_PATH + 1] = {};
    DWORD length = 0;
    if (GetVolumePathNamesForVolumeNameW(rootPath, paths, MAX_PATH, &length) && paths[0] != u'\0')
        return FromWide(paths);
    return FromWide(rootPath);
}
} // namespace

void CSearchDialog::ReportSettingsFileProblem(LPCWSTR path)
{
    if (std::exchange(m_bSettingsFileChecked, true))
        return;
    const std::optional<std::string> file = orva::platform::ToLinuxPath(path);
    bool reading = true;
    const int error = file ? SettingsFileErrno(*file, &reading) : ENOENT;
    if (error == 0)
        return;
    const QString text = reading ? Text("设置文件“%1”无法读取：%2。没有磁盘会被索引。")
                                 : Text("设置文件“%1”无法写入：%2。设置无法保存。");
    AfxMessageBox(ToWide(text.arg(file ? QString::fromStdString(*file) : FromWide(path), SystemErrorText(error))),
                  MB_OK | MB_ICONWARNING);
}

QString CSearchDialog::RefusedVolumeText(LPCWSTR rootPath, DWORD lastError)
{
    const QString name = VolumeDisplayName(rootPath);
    WCHAR label[MAX_PATH];
    WCHAR fileSystem[MAX_PATH];
    DWORD serial = 0;
    DWORD componentLength = 0;
    DWORD flags = 0;
    if (!GetVolumeInformationW(rootPath, label, MAX_PATH, &serial, &componentLength, &flags, fileSystem, MAX_PATH))
        return Text("设置中的卷 %1 不在本机或无法读取：%2").arg(name, WindowsErrorText(GetLastError()));
    if (lstrcmpiW(fileSystem, u"NTFS") != 0)
        return Text("卷 %1 不是 NTFS 卷（%2），无法索引").arg(name, FromWide(fileSystem));
    return Text("卷 %1 无法读取：%2").arg(name, WindowsErrorText(lastError));
}

void CSearchDialog::ShowWhyEmpty(const QString& keyword)
{
    m_addImageButton->setVisible(!m_bHasVolume);
    if (!m_bHasVolume)
        m_listResult->SetEmptyText(Text("没有可以索引的 NTFS 卷。可以添加一个磁盘映像或分区，"
                                        "或在“高级设置”中选择要索引的磁盘。"));
    else if (!keyword.isEmpty())
        m_listResult->SetEmptyText(Text("没有名称含“%1”的项目。").arg(keyword));
    else
        m_listResult->SetEmptyText(Text("索引中还没有任何项目。"));
    PlaceAddImageButton();
}

void CSearchDialog::PlaceAddImageButton()
{
    const QRect area = m_listResult->viewport()->rect();
    const QSize size = m_addImageButton->sizeHint();
    m_addImageButton->setGeometry(QRect(QPoint((area.width() - size.width()) / 2, area.top() + 72), size));
}

void CSearchDialog::OnAddDiskImage()
{
    const QString image = QFileDialog::getOpenFileName(this, Text("添加磁盘映像或分区"), QString(),
                                                       Text("磁盘映像 (*.img *.raw *.vhd *.iso);;所有文件 (*)"));
    if (!image.isEmpty())
        AddDiskImage(image);
}

void CSearchDialog::AddDiskImage(const QString& imagePath)
{
    QString error;
    if (!AttachDiskImage(imagePath, &error))
    {
        AfxMessageBox(ToWide(Text("无法添加“%1”：%2。").arg(imagePath, error)), MB_OK | MB_ICONERROR);
        return;
    }
    Reindex(ReindexCause::ImageAdded);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionsDialog.h"

#include "DialogUnits.h"
#include "TabCtrl.h"
#include "WideText.h"

#include "platform/DeviceAccess.h"
#include "platform/DriveMap.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/TextConversion.h"
#include "platform/Volume.h"

#include "FixedVolumes.h"
#include "SystemErrorText.h"
#include "SystemFilesSetting.h"
#include "VolumeSettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The numbers a volume section may hold, as the page shows them: journal sizes in KB.
constexpr qint64 kMaximumUsnSizeKb = 4 * 1024 * 1024; // 4 GiB
constexpr qint64 kMaximumInitHash = 100000000;

QString Text(const char* source)
{
    return QCoreApplication::translate("COptionsDialog", source);
}

// Copies the first of the volume's mount paths into `first` (empty when it has none).
// A list longer than MAX_PATH units is read again into a buffer of the length asked for,
// so a volume with many mount points is listed like any other.
bool ReadFirstMountPath(LPCWSTR volumeName, WCHAR (&first)[MAX_PATH + 1])
{
    std::vector<WCHAR> paths(MAX_PATH);
    DWORD length = 0;
    while (!GetVolumePathNamesForVolumeNameW(volumeName, paths.data(), static_cast<DWORD>(paths.size()),
                                             &length))
    {
        if (GetLastError() != ERROR_MORE_DATA || length <= paths.size())
            return false;
        paths.resize(length);
    }
    const auto end =
        std::find(paths.begin(), paths.begin() + std::min<size_t>(paths.size(), MAX_PATH), u'\0');
    std::fill(std::copy(paths.begin(), end, first), std::end(first), u'\0');
    return true;
}

// Why this user cannot read the volume's device or image: a few words for the list and,
// for the tooltip, what to do with the platform's own reason. Nothing when it can be
// read, or may be after an authorisation not asked for yet: showing the page never asks.
struct CUnreadable
{
    QString brief;
    QString detail;
};
std::optional<CUnreadable> WhyUnreadable(const orva::platform::VolumeDescription& volume)
{
    if (volume.readable)
        return std::nullopt;
    const QString source = QString::fromStdString(volume.source);
    if (volume.readableThroughUDisks)
    {
        const std::string refusal = orva::platform::VolumeReadRefusal(volume.volumeName);
        if (refusal.empty())
            return std::nullopt;
        return CUnreadable{Text("读取授权被拒绝"),
                           Text("本次运行中读取 %1 的授权被拒绝或取消，重新启动程序后可再次请求授权。（%2）")
                               .arg(source, QString::fromStdString(refusal))};
    }
    QString detail = Text("当前用户不能读取 %1。可以用 root 身份运行，或索引它的磁盘映像。").arg(source);
    if (!volume.unreadableReason.empty())
        detail += Text("（%1）").arg(QString::fromStdString(volume.unreadableReason));
    return CUnreadable{Text("没有读取权限"), detail};
}

void CopyText(LPCWSTR text, WCHAR (&target)[MAX_PATH + 1])
{
    int i = 0;
    for (; i < MAX_PATH && text[i] != u'\0'; ++i)
        target[i] = text[i];
    target[i] = u'\0';
}
} // namespace

COptionsDialog::COptionsDialog(QWidget* owner) : QWidget(nullptr), m_owner(owner) {}

bool COptionsDialog::Create(unsigned /*templateId*/, QWidget* parent)
{
    setParent(parent);
    setFont(SongDialogFont());
    CreateControls();
    OnInitDialog();
    return true;
}

QLineEdit* COptionsDialog::AddNumberRow(QGridLayout* grid, const QString& label, const char* name,
                                        const QString& unit)
{
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(label), row, 0, Qt::AlignRight);
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    grid->addWidget(edit, row, 1);
    if (!unit.isEmpty())
        grid->addWidget(new QLabel(unit), row, 2);
    return edit;
}

// The volume list on the left, the chosen volume's settings and the buttons on the
// right: at the window's default size every control shows whole, without scrolling.
void COptionsDialog::CreateControls()
{
    m_volumeList = new QListWidget;
    m_volumeList->setObjectName(QStringLiteral("volumeList"));
    m_volumeList->setSortingEnabled(true);
    connect(m_volumeList, &QListWidget::currentRowChanged, this, &COptionsDialog::OnVolumeSelected);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("选择需要加入快速搜索功能的磁盘(卷): ")));
    left->addWidget(m_volumeList);
    auto* searchGroup = new QGroupBox(Text("搜索结果（立即生效）"));
    m_hideSystemFiles = new QCheckBox(Text("隐藏系统文件"));
    m_hideSystemFiles->setObjectName(QStringLiteral("hideSystemFilesCheck"));
    m_hideSystemFiles->setToolTip(
        Text("不显示 $MFT 等 NTFS 元数据文件、根目录自身的“.”以及 $Extend 文件夹和其中的一切"));
    m_hideSystemFiles->setChecked(HideSystemFilesSetting());
    connect(m_hideSystemFiles, &QCheckBox::toggled, this, &COptionsDialog::OnHideSystemFilesToggled);
    (new QVBoxLayout(searchGroup))->addWidget(m_hideSystemFiles);
    left->addWidget(searchGroup);

    const auto check = [](const QString& text, const char* name)
    {
        auto* box = new QCheckBox(text);
        box->setObjectName(QLatin1String(name));
        return box;
    };
    m_quickSearch = check(QStringLiteral("加入快速搜索"), "quickSearchCheck");
    m_monitorChanges = check(QStringLiteral("实时更新监控"), "monitorChangesCheck");
    m_moreSettings = check(QStringLiteral("更多设置"), "moreSettingsCheck");
    auto* group = new QGroupBox(QStringLiteral("高级设置(供有一定技术经验的专业用户使用)"));
    group->setObjectName(QStringLiteral("advancedGroup"));
    auto* grid = new QGridLayout(group);
    m_usnMaximumSize = AddNumberRow(grid, QStringLiteral("USN 日志文件大小: "), "usnMaximumSizeEdit",
                                    QStringLiteral("KB"));
    m_usnAllocationDelta = AddNumberRow(grid, QStringLiteral("USN 日志文件增量: "), "usnAllocationDeltaEdit",
                                        QStringLiteral("KB"));
    m_initHash = AddNumberRow(grid, QStringLiteral("Hash 查找表初始元素数: "), "initHashEdit", {});
    connect(m_moreSettings, &QCheckBox::toggled, group, &QWidget::setEnabled);

    auto* apply = new QPushButton(QStringLiteral("应用(&A)"));
    apply->setObjectName(QStringLiteral("applyButton"));
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Enter in a field must not press a button: neither is ever the default.
    for (QPushButton* button : {apply, cancel})
    {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* right = new QVBoxLayout;
    for (QWidget* control : std::initializer_list<QWidget*>{m_quickSearch, m_monitorChanges, m_moreSettings, group})
        right->addWidget(control);
    right->addStretch();
    right->addLayout(buttons);

    auto* page = new QHBoxLayout(this);
    page->addLayout(left, /*stretch=*/1);
    page->addLayout(right);

    connect(apply, &QPushButton::clicked, this, &COptionsDialog::OnBnClickedApply);
    connect(cancel, &QPushButton::clicked, this, &COptionsDialog::OnBnClickedCancel);
}

void COptionsDialog::OnInitDialog()
{
    m_moreSettings->setChecked(true);
    ShowChoice(ChoiceOf(DefaultVolumeSettings(0, u""), /*listed=*/false));
    OnCtlColor();
}

// The page and its static controls (labels, check boxes, group box) show the window
// colour; edits, the list and the buttons keep their own.
void COptionsDialog::OnCtlColor()
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Base));
    setPalette(colours);
    setAutoFillBackground(true);
}

void COptionsDialog::setVisible(bool visible)
{
    const bool changes = isHidden() == visible;
    QWidget::setVisible(visible);
    if (changes)
        OnShowWindow(visible);
}

void COptionsDialog::OnShowWindow(bool show)
{
    if (show)
    {
        FillVolumeList();
        return;
    }
    m_volumeList->clear();
    m_volumeMap.clear();
}

void COptionsDialog::FillVolumeList()
{
    // What the platform knows of each volume's readability, by volume name.
    std::map<std::u16string, orva::platform::VolumeDescription> described;
    for (orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
        described.emplace(volume.volumeName, std::move(volume));
    WCHAR path[MAX_PATH] = {};
    GetSettingsFilePath(path);
    const std::vector<CVolumeSettings> listed = ReadVolumeList(path);
    // A volume that cannot be read ends the list: the ones before it stay.
    ForEachFixedVolume(
        [&](const CFixedVolume& fixed)
        {
            CDiskVolumeInfo volume;
            if (!ReadFirstMountPath(fixed.VolumeName, volume.szPathName))
                return false;
            volume.dwSerialNumber = fixed.SerialNumber;
            CopyText(fixed.FileSystemName, volume.szFileSystemName);
            CopyText(fixed.VolumeName, volume.szVolumeName);
            const auto description = described.find(fixed.VolumeName);
            const bool inSettings = std::any_of(listed.begin(), listed.end(), [&](const CVolumeSettings& section)
                                                { return lstrcmpiW(section.VolumeRootPath, fixed.VolumeName) == 0; });
            AddVolume(volume, description != described.end() ? &description->second : nullptr, inSettings);
            return true;
        });
    // The first volume that can be chosen shows its values.
    for (int row = 0; row < m_volumeList->count(); ++row)
        if (m_volumeList->item(row)->flags().testFlag(Qt::ItemIsEnabled))
        {
            m_volumeList->setCurrentRow(row);
            break;
        }
}

// The list sorts its items, so a new item may push earlier ones down: their records are
// re-keyed with them, and every listed volume keeps exactly one record.
void COptionsDialog::AddVolume(const CDiskVolumeInfo& volume, const orva::platform::VolumeDescription* description,
                               bool inSettings)
{
    auto* item = new QListWidgetItem(FromWide(volume.szPathName));
    const auto disable = [item](const QString& reason, const QString& detail)
    {
        item->setText(QStringLiteral("%1  （%2）").arg(item->text(), reason));
        item->setToolTip(detail);
        item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    };
    // Only NTFS volumes whose device this user can read can be indexed: the others are
    // shown, but cannot be chosen. One the settings file lists stays selectable with its
    // reason, so that it can be taken off the list.
    const std::optional<CUnreadable> unreadable =
        description != nullptr ? WhyUnreadable(*description) : std::nullopt;
    if (lstrcmpiW(volume.szFileSystemName, u"NTFS") != 0)
    {
        const QString reason = Text("%1，只能索引 NTFS 卷").arg(FromWide(volume.szFileSystemName));
        disable(reason, reason);
    }
    else if (unreadable && !inSettings)
        disable(Text("%1，无法索引").arg(unreadable->brief), unreadable->detail);
    else if (unreadable)
    {
        item->setText(QStringLiteral("%1  （%2）").arg(item->text(), unreadable->brief));
        item->setToolTip(unreadable->detail);
    }
    else if (description != nullptr && !description->readable)
        item->setToolTip(Text("读取此分区需要系统授权，建立索引时会询问"));
    m_volumeList->addItem(item);
    const int index = m_volumeList->row(item);
    QHash<int, CDiskVolumeInfo> moved;
    for (auto it = m_volumeMap.cbegin(); it != m_volumeMap.cend(); ++it)
        moved.insert(it.key() >= index ? it.key() + 1 : it.key(), it.value());
    moved.insert(index, volume);
    m_volumeMap.swap(moved);
}

void COptionsDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter in a field neither applies nor reaches the main window, which would take it
    // for its own default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString COptionsDialog::VolumeNameAt(int row) const
{
    const auto record = m_volumeMap.constFind(row);
    return record != m_volumeMap.cend() ? FromWide(record->szVolumeName) : QString();
}

// What OrvaDesktop.ini says of the volume: its own section, or the discovery's values
// for a volume it does not list.
COptionsDialog::CVolumeChoice COptionsDialog::ReadChoice(const CDiskVolumeInfo& volume) const
{
    WCHAR path[MAX_PATH] = {};
    GetSettingsFilePath(path);
    CVolumeSettings settings = DefaultVolumeSettings(volume.dwSerialNumber, volume.szVolumeName);
    bool listed = false;
    for (const CVolumeSettings& section : ReadVolumeList(path))
        if (lstrcmpiW(section.VolumeRootPath, volume.szVolumeName) == 0)
        {
            settings = section;
            listed = true;
            break;
        }
    return ChoiceOf(settings, listed);
}

COptionsDialog::CVolumeChoice COptionsDialog::ChoiceOf(const CVolumeSettings& settings, bool listed)
{
    CVolumeChoice choice;
    choice.listed = listed;
    choice.monitorChanges = settings.MonitorChanges != FALSE;
    choice.usnMaximumSizeKb = QString::number(settings.UsnMaximumSize / 1024);
    choice.usnAllocationDeltaKb = QString::number(settings.UsnAllocationDelta / 1024);
    choice.initHash = QString::number(settings.InitHash);
    return choice;
}

COptionsDialog::CVolumeChoice COptionsDialog::ShownChoice() const
{
    CVolumeChoice choice;
    choice.listed = m_quickSearch->isChecked();
    choice.monitorChanges = m_monitorChanges->isChecked();
    choice.usnMaximumSizeKb = m_usnMaximumSize->text();
    choice.usnAllocationDeltaKb = m_usnAllocationDelta->text();
    choice.initHash = m_initHash->text();
    return choice;
}

void COptionsDialog::ShowChoice(const CVolumeChoice& choice)
{
    m_quickSearch->setChecked(choice.listed);
    m_monitorChanges->setChecked(choice.monitorChanges);
    m_usnMaximumSize->setText(choice.usnMaximumSizeKb);
    m_usnAllocationDelta->setText(choice.usnAllocationDeltaKb);
    m_initHash->setText(choice.initHash);
}

// The controls keep one volume's values at a time: what they show is kept as that
// volume's edit before the next volume's values come in.
void COptionsDialog::OnVolumeSelected(int row)
{
    if (!m_shownVolume.isEmpty() && ShownChoice() != m_shownChoice)
        m_edits.insert(m_shownVolume, ShownChoice());
    m_shownVolume = VolumeNameAt(row);
    if (m_shownVolume.isEmpty())
        return;
    m_shownChoice = ReadChoice(m_volumeMap.value(row));
    ShowChoice(m_edits.value(m_shownVolume, m_shownChoice));
}

std::optional<CVolumeSettings> COptionsDialog::ValidatedSettings(const CDiskVolumeInfo& volume,
                                                                 const CVolumeChoice& choice)
{
    const auto number = [&](const QString& text, const QString& field, qint64 minimum,
                            qint64 maximum) -> std::optional<qint64>
    {
        bool digitsOnly = !text.trimmed().isEmpty();
        for (const QChar c : text.trimmed())
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        if (digitsOnly && ok && value >= minimum && value <= maximum)
            return value;
        AfxMessageBox(ToWide(Text("“%1”的%2必须是 %3 到 %4 之间的整数，“%5”不是。设置没有保存。")
                                 .arg(FromWide(volume.szPathName), field)
                                 .arg(minimum)
                                 .arg(maximum)
                                 .arg(text)),
                      MB_OK | MB_ICONWARNING);
        return std::nullopt;
    };
    const auto size = number(choice.usnMaximumSizeKb, Text("USN 日志文件大小（KB）"), 1, kMaximumUsnSizeKb);
    if (!size)
        return std::nullopt;
    const auto delta = number(choice.usnAllocationDeltaKb, Text("USN 日志文件增量（KB）"), 1, *size);
    if (!delta)
        return std::nullopt;
    const auto hash = number(choice.initHash, Text("Hash 查找表初始元素数"), 1, kMaximumInitHash);
    if (!hash)
        return std::nullopt;
    CVolumeSettings settings = DefaultVolumeSettings(volume.dwSerialNumber, volume.szVolumeName);
    settings.UsnMaximumSize = *size * 1024;
    settings.UsnAllocationDelta = *delta * 1024;
    settings.InitHash = static_cast<DWORD>(*hash);
    settings.MonitorChanges = choice.monitorChanges ? TRUE : FALSE;
    return settings;
}

// Checks every edited volume's numbers, then writes OrvaDesktop.ini once with all of
// them: an edited volume that is ticked keeps its place in the list (or is added at its
// end) with its new values, one that is not ticked leaves the list; every other section
// stays as it was. A refused number writes nothing.
void COptionsDialog::OnBnClickedApply()
{
    OnVolumeSelected(m_volumeList->currentRow());
    WCHAR path[MAX_PATH] = {};
    GetSettingsFilePath(path);
    std::vector<CVolumeSettings> volumes = ReadVolumeList(path);
    for (auto edit = m_edits.cbegin(); edit != m_edits.cend(); ++edit)
    {
        const auto record = std::find_if(m_volumeMap.cbegin(), m_volumeMap.cend(),
                                         [&](const CDiskVolumeInfo& volume)
                                         { return FromWide(volume.szVolumeName) == edit.key(); });
        if (record == m_volumeMap.cend())
            continue;
        const auto listed = std::find_if(volumes.begin(), volumes.end(),
                                         [&](const CVolumeSettings& section)
                                         { return lstrcmpiW(section.VolumeRootPath, record->szVolumeName) == 0; });
        if (!edit->listed)
        {
            if (listed != volumes.end())
                volumes.erase(listed);
            continue;
        }
        const std::optional<CVolumeSettings> settings = ValidatedSettings(*record, *edit);
        if (!settings)
        {
            m_volumeList->setCurrentRow(record.key());
            return;
        }
        if (listed != volumes.end())
            *listed = *settings;
        else
            volumes.push_back(*settings);
    }
    if (!WriteVolumeList(path, volumes))
    {
        AfxMessageBox(ToWide(Text("设置文件“%1”无法写入：%2。设置没有保存。")
                                 .arg(FromWide(path), WindowsErrorText(GetLastError()))),
                      MB_OK | MB_ICONERROR);
        return;
    }
    m_edits.clear();
    m_shownChoice = ShownChoice();
    emit SettingsApplied();
}

void COptionsDialog::OnHideSystemFilesToggled(bool hide)
{
    SetHideSystemFilesSetting(hide);
    emit SearchOptionsChanged();
}

void COptionsDialog::OnBnClickedCancel()
{
    // The edits go; the controls show the file's values again.
    m_edits.clear();
    if (!m_shownVolume.isEmpty())
        ShowChoice(m_shownChoice);
    auto* tabs = m_owner != nullptr ? m_owner->findChild<CTabCtrl*>() : nullptr;
    if (tabs == nullptr)
        return;
    tabs->SetCurSel(0);
    // The owner switches pages as for a user's choice, which hides this page.
    tabs->NotifySelChange();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// COptionsDialog: the second tab's page ("高级设置").
//
// Each time the page is shown it lists the machine's fixed volumes, of every file system,
// by their first mount path in a sorted list; each time it is hidden the list is emptied.
// A volume Orva cannot index is disabled with the reason: not NTFS, or a device this user
// cannot read (no permission and no udisks2 way, or an authorisation refused earlier in
// this run); showing the page never asks for an authorisation. One that OrvaDesktop.ini
// lists stays selectable, with its reason, so that it can be taken off the list. Selecting a volume shows its own
// values from OrvaDesktop.ini: "加入快速搜索" ticked when the file lists it,
// "实时更新监控" its MonitorChanges, the journal sizes in KB and InitHash; a volume the
// file does not list shows the values the discovery would write. Edits are kept per
// volume until applied or cancelled, across selections and hiding the page.
//
// "应用(&A)" checks every edited number (a box names the volume and the field, and
// nothing is written, for a number that is not a whole number in range), writes
// OrvaDesktop.ini once with all edits (VolumeSettings.h, WriteVolumeList) and emits
// SettingsApplied; a file that cannot be written is named in a box with the reason.
// "取消(&C)" drops the edits, shows the file's values again and returns the main window
// to its first tab. Enter in a field presses neither.
//
// "隐藏系统文件", beside the volumes, is a program preference (SystemFilesSetting.h): a
// click stores it and emits SearchOptionsChanged at once, without Apply; Cancel leaves
// it as it is.
#pragma once

#include "DiskVolumeInfo.h"

#include "VolumeSettings.h"

#include "platform/DriveMap.h"

#include <QHash>
#include <QWidget>

#include <optional>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QListWidget;

class COptionsDialog final : public QWidget
{
    Q_OBJECT

public:
    // `owner` is the main window; its tab control is where Cancel returns.
    explicit COptionsDialog(QWidget* owner);

    // Makes the page a hidden child of `parent` (the tab control) with its controls.
    // `templateId` is 108.
    bool Create(unsigned templateId, QWidget* parent);

    // Shows and hides the page as ShowWindow does: a change of state fills or clears the
    // volume list (OnShowWindow).
    void setVisible(bool visible) override;

    // The listed volumes, keyed by list index: each record stays with its list item.
    const QHash<int, CDiskVolumeInfo>& VolumeMap() const { return m_volumeMap; }

signals:
    // OrvaDesktop.ini now holds the applied settings: the index is to be built again.
    void SettingsApplied();
    // A search option changed: the search is to be answered again.
    void SearchOptionsChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // One volume's values as the controls show them, numbers as typed.
    struct CVolumeChoice
    {
        bool listed = false;
        bool monitorChanges = false;
        QString usnMaximumSizeKb;
        QString usnAllocationDeltaKb;
        QString initHash;
        bool operator==(const CVolumeChoice&) const = default;
    };

    void OnInitDialog();
    void CreateControls();
    QLineEdit* AddNumberRow(QGridLayout* grid, const QString& label, const char* name, const QString& unit);
    QString VolumeNameAt(int row) const;
    CVolumeChoice ReadChoice(const CDiskVolumeInfo& volume) const;
    static CVolumeChoice ChoiceOf(const CVolumeSettings& settings, bool listed);
    CVolumeChoice ShownChoice() const;
    void ShowChoice(const CVolumeChoice& choice);
    void OnVolumeSelected(int row);
    // The section `choice` makes for `volume`; nothing, after a box naming the field,
    // when a number is refused.
    static std::optional<CVolumeSettings> ValidatedSettings(const CDiskVolumeInfo& volume,
                                                            const CVolumeChoice& choice);
    void OnCtlColor();
    void OnShowWindow(bool show);
    void FillVolumeList();
    void AddVolume(const CDiskVolumeInfo& volume, const orva::platform::VolumeDescription* description,
                   bool inSettings);
    void OnBnClickedApply();
    void OnBnClickedCancel();
    void OnHideSystemFilesToggled(bool hide);

    QWidget* m_owner;
    QHash<int, CDiskVolumeInfo> m_volumeMap;
    // Edits not yet applied, by volume name.
    QHash<QString, CVolumeChoice> m_edits;
    // The volume the controls show (empty for none) and its values in the file.
    QString m_shownVolume;
    CVolumeChoice m_shownChoice;
    QListWidget* m_volumeList = nullptr;
    QCheckBox* m_quickSearch = nullptr;
    QCheckBox* m_monitorChanges = nullptr;
    QCheckBox* m_moreSettings = nullptr;
    QLineEdit* m_usnMaximumSize = nullptr;
    QLineEdit* m_usnAllocationDelta = nullptr;
    QLineEdit* m_initHash = nullptr;
    QCheckBox* m_hideSystemFiles = nullptr;
};

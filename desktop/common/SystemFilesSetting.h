// SPDX-License-Identifier: GPL-3.0-or-later
// 隐藏系统文件: whether searches leave out NTFS's own entries ($MFT and the other
// metadata files of a volume's root, the root's "." and $Extend with all below it). A
// program preference in QSettings ("search/hideSystemFiles"), not in OrvaDesktop.ini;
// off by default, so they are shown as they always were.
#pragma once

bool HideSystemFilesSetting();
void SetHideSystemFilesSetting(bool hide);

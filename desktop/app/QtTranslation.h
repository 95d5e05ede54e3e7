// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts (standard buttons, the text boxes' menus) in Chinese, whatever the
// session's language, from the system's Qt translations (Debian's qt6-translations-l10n).
#pragma once

class QCoreApplication;
class QTranslator;

// Installs the translator on `application`, which owns it; null, with Qt's texts left in
// English, when the translation is not installed.
QTranslator* InstallQtTranslation(QCoreApplication& application);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* InstallQtTranslation(QCoreApplication& application)
{
    auto* translator = new QTranslator(&application);
    // Looks in Qt's translations directory for qtbase_zh_CN and, failing that, its shorter
    // fallbacks such as qtbase_zh.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator))
    {
        // On failure the translator is deleted at once rather than left to the application, its
        // parent.
        delete translator;
        return nullptr;
    }
    return translator;
}

/*
 * Hands Qt's translator to the application: `app` owns it as parent, so it lasts while texts are
 * shown, and a failed load frees it at once.
 */
#include "qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool install_qt_texts(QCoreApplication& app) {
    auto* texts = new QTranslator(&app);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    if (!texts->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    return QCoreApplication::installTranslator(texts);
}

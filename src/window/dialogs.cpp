/*
 * Shows the window's modal message boxes and file choosers through Qt; a notice is simply a report
 * without details or failure.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

void Dialogs::notice(QWidget* parent, const QString& text) {
    report(parent, text, {}, false);
}

void Dialogs::report(QWidget* parent, const QString& text, const QString& details, bool failed) {
    QMessageBox box(failed ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("提示"), text, QMessageBox::Ok, parent);
    // Empty details, as a notice passes, give the box no details button, so OK stays its only one.
    box.setDetailedText(details);
    // Chinese even where Qt's own translations are not installed.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

QStringList Dialogs::open_files(QWidget* parent) {
    return QFileDialog::getOpenFileNames(parent);
}

QString Dialogs::choose_folder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent);
}

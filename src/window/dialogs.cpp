#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

void Dialogs::notice(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Ok,
                    parent);
    // Chinese even where Qt's own translations are not installed.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

QString Dialogs::open_file(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent);
}

QString Dialogs::choose_folder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent);
}

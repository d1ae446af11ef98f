#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

void Dialogs::notice(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("提示"), text);
}

QString Dialogs::open_file(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent);
}

QString Dialogs::choose_folder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent);
}

#pragma once

#include "dialogs.h"

#include <QStringList>

// Answers the choosers from a script and keeps every notice, so that window
// tests run without a modal box.
class RecordingDialogs : public Dialogs {
  public:
    void notice(QWidget*, const QString& text) override { notices << text; }
    QString open_file(QWidget*) override { return next(file_answers); }
    QString choose_folder(QWidget*) override { return next(folder_answers); }

    QStringList notices;
    QStringList file_answers;  // an empty text answers as a cancel
    QStringList folder_answers;
    int choosers_opened = 0;

  private:
    QString next(QStringList& answers) {
        ++choosers_opened;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

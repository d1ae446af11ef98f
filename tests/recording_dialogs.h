#pragma once

#include "dialogs.h"

#include <QObject>
#include <QStringList>

// Answers the choosers from a script and keeps every notice, so that window
// tests run without a modal box.
class RecordingDialogs : public QObject, public Dialogs {
    Q_OBJECT

public:
    void notice(QWidget*, const QString& text) override {
        notices << text;
        emit notice_shown();
    }
    void report(QWidget* parent, const QString& text, const QString& detail, bool) override {
        details << detail;
        notice(parent, text);
    }
    // Several files in one answer are separated by new lines.
    QStringList open_files(QWidget*) override {
        const QString answer = next(file_answers);
        return answer.isEmpty() ? QStringList() : answer.split(u'\n');
    }
    QString choose_folder(QWidget*) override { return next(folder_answers); }

    QStringList notices;
    QStringList details;       // of the reports among the notices
    QStringList file_answers;  // an empty text answers as a cancel
    QStringList folder_answers;
    int choosers_opened = 0;

signals:
    void chooser_opened();
    void notice_shown();

private:
    QString next(QStringList& answers) {
        ++choosers_opened;
        emit chooser_opened();
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

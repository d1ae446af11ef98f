#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The modal boxes the window opens. Tests replace it to answer a chooser or
// to capture a notice; the program uses the real native dialogs.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal information box titled "提示" with one line and one button.
    virtual void notice(QWidget* parent, const QString& text);
    // The same box with a list behind its details button, and a warning's
    // icon where something failed.
    virtual void report(QWidget* parent, const QString& text, const QString& details, bool failed);
    // The chosen paths with "/" separators, or none on cancel.
    virtual QStringList open_files(QWidget* parent);
    virtual QString choose_folder(QWidget* parent);
};

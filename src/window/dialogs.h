#pragma once

#include <QString>

class QWidget;

// The modal boxes the window opens. Tests replace it to answer a chooser or
// to capture a notice; the program uses the real native dialogs.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal information box titled "提示" with one line and one button.
    virtual void notice(QWidget* parent, const QString& text);
    // The chosen path with "/" separators, or an empty text on cancel.
    virtual QString open_file(QWidget* parent);
    virtual QString choose_folder(QWidget* parent);
};

#include "dialogs.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Dialogs dialogs;
    MainWindow win(dialogs);
    win.show();
    return app.exec();
}

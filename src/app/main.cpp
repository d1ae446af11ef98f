#include "dialogs.h"
#include "library_search.h"
#include "main_window.h"
#include "qt_texts.h"
#include "video/frame_source.h"

#include <QApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {

int signal_pair[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto sent = write(signal_pair[1], &byte, 1);
}

// A logout or a plain `kill` closes the window as the user would, so that a
// run in progress stops (the photos in flight written first) and the program
// ends with 0.
void close_on_termination(QWidget& win) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pair) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pair[0], QSocketNotifier::Read, &win);
    QObject::connect(notifier, &QSocketNotifier::activated, &win, [&win] {
        char byte = 0;
        [[maybe_unused]] const auto received = read(signal_pair[0], &byte, 1);
        win.close();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace
#endif

int main(int argc, char* argv[]) {
    restrict_library_search();
    frame_export::show_library_logs(false);
    QApplication app(argc, argv);
    install_qt_texts(app);
    Dialogs dialogs;
    MainWindow win(dialogs);
#ifdef Q_OS_UNIX
    close_on_termination(win);
#endif
    win.show();
    return app.exec();
}

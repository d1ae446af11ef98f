#include "console.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <csignal>
#endif

namespace cli {

namespace {

// Set from a signal handler or Windows' console thread: lock-free, so that
// the store is safe there. The signal received, on Linux; 1 on Windows.
std::atomic<int> interrupt_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
HANDLE handle(Stream stream) {
    return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(handle(stream), &mode) != 0;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // A second Ctrl+C ends the program at once, with the status Windows' own
    // handler gives (Wine's gives 0, which a script would take for success).
    if (interrupt_seen.exchange(1) != 0 && event != CTRL_CLOSE_EVENT) {
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    // Windows ends the program about 5 seconds after it closed the console,
    // whatever this does; held here till then, the run has those seconds to
    // stop. Photos written by then are whole; the others are left as part
    // files for the sweep, and the summary may never be shown.
    if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
    return TRUE;
}
#else
void on_signal(int signal) {
    // The second ends the program at once. Both calls are safe in a handler.
    if (interrupt_seen.exchange(signal) != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}
#endif

}  // namespace

void put(Stream stream, const QString& text) {
#ifdef _WIN32
    // A console given bytes would read them in its own code page.
    if (is_console(stream)) {
        DWORD written = 0;
        WriteConsoleW(handle(stream), text.utf16(), static_cast<DWORD>(text.size()), &written,
                      nullptr);
        return;
    }
#endif
    FILE* file = stream == Stream::out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file);
    std::fflush(file);
}

bool is_terminal(Stream stream) {
#ifdef _WIN32
    return is_console(stream);  // _isatty() also holds for NUL
#else
    return isatty(fileno(stream == Stream::out ? stdout : stderr)) != 0;
#endif
}

void catch_interrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start stays ignored: nohup's SIGHUP, a
        // background job's SIGINT.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
#endif
}

bool interrupted() {
    return interrupt_seen != 0;
}

int end_as_interrupted(int status) {
#ifndef _WIN32
    if (const int signal = interrupt_seen; signal != 0) {
        std::fflush(nullptr);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
#endif
    return status;
}

QStringList expand_wildcards(const QStringList& arguments) {
#ifdef _WIN32
    // cmd.exe and PowerShell hand "D:\录像\*.mp4" on as typed.
    QStringList expanded;
    for (const QString& argument : arguments) {
        const QString pattern = QFileInfo(argument).fileName();
        if (!pattern.contains(u'*') && !pattern.contains(u'?')) {
            expanded << argument;
            continue;
        }
        // The folder as typed, so that the names shown are the user's.
        const QString folder = argument.first(argument.size() - pattern.size());
        const QStringList names =
            QDir(folder.isEmpty() ? QStringLiteral(".") : folder)
                .entryList({pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        // A pattern that matches nothing stays, to fail as a missing video.
        if (names.isEmpty()) expanded << argument;
        for (const QString& name : names) expanded << folder + name;
    }
    return expanded;
#else
    // The shell has expanded them; a '*' left over is part of a file's name.
    return arguments;
#endif
}

}  // namespace cli

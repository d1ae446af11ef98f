#pragma once

#include "batch.h"
#include "console.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// The program's exit statuses.
enum Status { all_completed = 0, some_failed = 1, usage_error = 2, interrupted_status = 130 };

// What the command line asks for. The numbers and times are kept as typed:
// the export reads them by the form's own rules.
struct Command {
    QStringList videos;
    QString output;
    QString start_time;
    QString end_time;
    QString interval;
    std::optional<QString> every_seconds = std::nullopt;  // as typed, where given
    std::optional<QString> scenes = std::nullopt;  // --scenes' threshold as typed, or its default
    bool all_frames = false;
    bool keyframes = false;
    bool skip_similar = false;
    frame_export::PhotoEncoding encoding = {};
    QString name = QStringLiteral("{n}");
    frame_export::PhotoSize size = {};
    bool rate_only = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;  // the video libraries' own log lines on stderr
};

// A command to run, or the text to print instead (help, version, a usage
// error) and the status to exit with.
struct Parsed {
    std::optional<Command> command;
    QString text;
    Stream stream = Stream::out;
    Status status = all_completed;
};

// The batch the command asks for.
frame_export::Batch batch_of(const Command& command);

// Reads the program's arguments (the program's name first). Wildcards in
// video names are expanded where the system leaves that to programs.
Parsed parse_command_line(const QStringList& arguments);

}  // namespace cli

/*
 * Turns the arguments into a command, then either prints the text the parser gave back and exits
 * with its status, or runs one of two jobs: showing frame rates or exporting photos. Interrupts
 * are caught only once there is a job to run, and the job's status passes through
 * end_as_interrupted() last, so that a received signal can still decide how the process ends.
 */
#include "command_line.h"
#include "console.h"
#include "library_search.h"
#include "printing.h"
#include "video/frame_source.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[]) {
    restrict_library_search();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("frame-export-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FRAME_EXPORT_VERSION));
    // Qt's own words in the help and in its messages about options, in Chinese.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Installed before the parse, since the help and error texts are put together there.
        QCoreApplication::installTranslator(&qt_texts);
    }

    const cli::Parsed parsed = cli::parse_command_line(QCoreApplication::arguments());
    if (!parsed.command) {
        cli::put(parsed.stream, parsed.text);
        return parsed.status;
    }
    frame_export::show_library_logs(parsed.command->verbose);
    cli::catch_interrupts();
    return cli::end_as_interrupted(parsed.command->rate_only ? cli::show_rates(*parsed.command)
                                                             : cli::run_exports(*parsed.command));
}

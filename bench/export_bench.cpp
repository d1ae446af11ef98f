// Runs one export from its arguments, for timing against other tools. A
// developer's tool: the product itself has no command line.
#include "export_run.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s VIDEO OUT_DIR INTERVAL START END [all]\n", argv[0]);
        return 2;
    }
    // The fields stand in the order ExportRequest declares them, as designated initialisers must,
    // which is why argv[6] is read before argv[3].
    const frame_export::ExportRequest request{
        .video_path = QString::fromLocal8Bit(argv[1]),
        .out_path = QString::fromLocal8Bit(argv[2]),
        .is_all_frame = argc == 7 && std::strcmp(argv[6], "all") == 0,
        .interval = QString::fromLocal8Bit(argv[3]),
        .start_time = QString::fromLocal8Bit(argv[4]),
        .end_time = QString::fromLocal8Bit(argv[5]),
    };
    const frame_export::ExportOutcome outcome = frame_export::video_capture(request);
    // The toLocal8Bit() temporary lives until the whole call ends, so constData() stays valid
    // while printf reads it.
    std::printf("%s (%lld frames read, %lld written)\n",
                frame_export::notice_text(outcome).toLocal8Bit().constData(),
                static_cast<long long>(outcome.frames_read),
                static_cast<long long>(outcome.written));
    // A cancelled or failed export ends with 1, so a timing script can discard the run.
    return outcome.status == frame_export::ExportStatus::completed ? 0 : 1;
}

// Times the stale-file sweep that starts every export, on a folder of many
// photos: bench/sweep.sh fills the folder and runs this, on Linux and under
// Wine.
//
//   sweep_bench FOLDER [RUNS]
//
// Puts ten part files an hour old into FOLDER before each of RUNS sweeps
// (5 unless told), checks that they went, and prints the fastest, the median
// and the slowest sweep.
#include "photos/photo_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: sweep_bench FOLDER [RUNS]\n");
        return 2;
    }
    const QString folder = arguments[1];
    const int runs = arguments.size() > 2 ? arguments[2].toInt() : 5;
    const auto files = QDir(folder).entryList(QDir::Files).size();
    const auto hour_ago = QDateTime::currentDateTime().addSecs(-3600);
    // The part files of the default names, as the window's export sweeps.
    const frame_export::PartNames parts(frame_export::PhotoName(), {}, QStringLiteral("jpg"));
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        for (int n = 0; n < 10; ++n) {
            QFile part(folder + QStringLiteral("/%1.jpg.0a1b2c3%2.part").arg(n + 1).arg(n));
            part.open(QIODevice::WriteOnly);
            part.setFileTime(hour_ago, QFileDevice::FileModificationTime);
        }
        const auto start = std::chrono::steady_clock::now();
        frame_export::remove_stale_parts(folder, parts);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files).size() != 0) {
            std::fprintf(stderr, "the sweep left part files behind\n");
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%lld files, %d sweeps: fastest %.1f ms, median %.1f ms, slowest %.1f ms\n",
                static_cast<long long>(files), runs, seconds.front() * 1e3,
                seconds[seconds.size() / 2] * 1e3, seconds.back() * 1e3);
    return 0;
}

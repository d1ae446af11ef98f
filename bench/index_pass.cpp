// Times the index pass alone: the packets of a video read once, as a late
// range reads them before it jumps. Prints the seconds and what it found.
#include "video/video_index.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto start = std::chrono::steady_clock::now();
    const frame_export::IndexResult result = frame_export::index_video(argv[1]);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.3f s, refusal %d, %lld frames, %zu keyframes\n", spent.count(),
                static_cast<int>(result.refusal), static_cast<long long>(result.index.frames()),
                result.index.keyframes().size());
    return result.refusal == frame_export::Refusal::none ? 0 : 1;
}

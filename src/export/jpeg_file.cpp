#include "jpeg_file.h"

#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace frame_export {

WriteResult write_jpeg(const cv::Mat& frame, const QString& path) {
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(".jpg", frame, bytes)) return WriteResult::encode_failed;
    } catch (const cv::Exception&) {
        return WriteResult::encode_failed;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return WriteResult::write_failed;
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.commit()) {
        return WriteResult::write_failed;  // the temporary file is removed with `file`
    }
    return WriteResult::written;
}

}  // namespace frame_export

#pragma once

#include <QString>

#include <opencv2/core/mat.hpp>

namespace frame_export {

enum class WriteResult { written, encode_failed, write_failed };

// Encodes a frame with OpenCV's default JPEG settings and writes it under
// path. The bytes go to a temporary file that replaces path only once it is
// whole, so a failure leaves any earlier file of that name as it was. Nothing
// is flushed to the disk: the system writes the photo back in its own time.
WriteResult write_jpeg(const cv::Mat& frame, const QString& path);

// Removes from folder the temporary files of photos whose write never
// ended (a kill, a crash, a power cut, one a scanner kept from removal):
// regular files named exactly as write_jpeg names them, and only those
// older than a few minutes, so that another export into the same folder
// keeps the files it has in flight.
void remove_stale_parts(const QString& folder);

// A path as Win32 file calls take it at any length.
QString long_path(const QString& path);

}  // namespace frame_export

#pragma once

#include "photos/photo_name.h"

#include <QString>

#include <vector>

namespace frame_export {

// Writes a photo's bytes under path. They go to a temporary file that
// replaces path only once it is whole, so a failure leaves any earlier file
// of that name as it was. Nothing is flushed to the disk: the system writes
// the photo back in its own time.
bool write_photo(const std::vector<unsigned char>& bytes, const QString& path);

// Removes from folder the temporary files of photos whose write never
// ended (a kill, a crash, a power cut, one a scanner kept from removal):
// regular files named exactly as write_photo names the photos of `parts`,
// and only those a few minutes older than a file made there now, so that
// another export into the same folder, from any machine, keeps the files it
// has in flight. Never fails: what cannot be listed or removed stays.
void remove_stale_parts(const QString& folder, const PartNames& parts);

// A path as Win32 file calls take it at any length.
QString long_path(const QString& path);

}  // namespace frame_export

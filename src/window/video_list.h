#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The video field's text for several videos, as Windows' open-file dialog
// writes several names: each path in double quotes, a space between them.
// Text that does not begin with a quote is one path, as typed.
QString video_field_text(const QStringList& videos);

// The videos a field's text names; nullopt when its quotes do not pair up.
// Empty quotes name nothing; a field of nothing else is one empty path.
std::optional<QStringList> read_video_field(const QString& text);

// The videos directly inside a folder, by their extensions, in the order a
// file manager shows them ("2" before "10").
QStringList videos_in_folder(const QString& folder);

bool has_video_extension(const QString& path);

#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace frame_export {

// What is wrong with a name pattern; `part` is the character or field at fault.
struct NameProblem {
    enum Kind {
        no_number,            // neither {n} nor {frame}: two photos would share a name
        separator,            // "/" or "\": the photo would leave the folder
        parent,               // ".."
        forbidden_character,  // one that Windows does not take in a name
        unknown_field,
        ends_badly,  // in a dot or a space
        reserved,    // the name of a Windows device (CON, NUL, COM1, ...)
    };
    Kind kind = no_number;
    QString part;
};

// The notice for a pattern that cannot be used.
QString name_problem_text(const NameProblem& problem);

// A photo's name without its extension: text and the fields {n}, {n:0W}
// (the number padded with zeros to W digits, W from 1 to 20), {frame} and
// {frame:0W} (the frame's ordinal in the video, 1 for its first), {video}
// (the video's file name without its extension) and {time} (the frame's
// time in the video as OpenCV reports it, "00-25-03.433").
class PhotoName {
public:
    struct Piece {
        enum Kind { literal, number, video, time, frame };
        Kind kind = literal;
        QString text;
        int width = 0;  // of a number or a frame
    };

    // "{n}": the number alone, the window's names.
    PhotoName();

    // nullopt, and the first problem found, for a pattern that cannot be
    // used. A pattern with {video} is checked for device names video by
    // video (may_be_reserved).
    static std::optional<PhotoName> parse(const QString& pattern, NameProblem* problem = nullptr);

    bool has_video() const;
    bool has_time() const;
    const std::vector<Piece>& pieces() const { return pieces_; }

    QString format(std::int64_t number, const QString& video_stem, double time_ms,
                   std::int64_t frame) const;

private:
    std::vector<Piece> pieces_;
};

// The file name of a video without its extension, as {video} gives it.
QString video_stem(const QString& video);

// A time in milliseconds as {time} gives it: "HH-MM-SS.mmm", rounded to the
// millisecond, hours as many digits as they take, a minus sign before a time
// before the start.
QString time_text(double ms);

// Whether some photo of the video named `stem` would be a Windows device.
bool may_be_reserved(const PhotoName& name, const QString& stem, const QString& extension);

// Letter case aside: two names are one where their case foldings are equal
// (QString::toCaseFolded) or their simple upper cases, unit by unit, as NTFS
// compares names through its upper-case table (FAT and exFAT do much the
// same). Either may be the disk's, so both are taken.

// Equal for any two videos whose photos may share a name in one folder,
// letter case aside; videos of different keys never do.
QString shared_name_key(const PhotoName& name, const QString& stem);

// Whether a photo of one video may have the name of a photo of the other,
// letter case aside (as on Windows' disks and many USB ones), for any
// numbers and times.
bool may_share_names(const PhotoName& name, const QString& stem, const QString& other_stem);

// Whether two file names are one, letter case aside.
bool same_file_name(const QString& first, const QString& second);

// Equal for any two names same_file_name finds one.
QString file_name_key(const QString& name);

// One step of a pattern of names: a character or a class of them, once,
// maybe, or any number of times.
struct NameElement {
    enum Class : unsigned char { unit, digit, hex, any };
    enum Repeat : unsigned char { once, optional, many };  // many: none or more
    Class type = unit;
    Repeat repeat = once;
    char32_t value = 0;  // of a unit
};

// The temporary files of one video's photos as write_photo names them,
// "<name>.<extension>.<8 lower-case hex digits>.part", for any number and
// time, read on the name as the system lists it (bytes on Linux, UTF-16 on
// Windows) and compared exactly.
class PartNames {
public:
    PartNames(const PhotoName& name, const QString& stem, const QString& extension);

    bool matches(std::string_view name) const;
    bool matches(std::wstring_view name) const;

private:
    std::vector<NameElement> elements_;
};

}  // namespace frame_export

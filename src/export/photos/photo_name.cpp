/*
 * Turns a photo name pattern into pieces, writes names from them, and tells things about the names
 * a pattern could give before any is written. parse checks the pattern; the pieces then drive both
 * format, which writes one name, and name_elements, which makes a list of NameElement steps much
 * like a regular expression. accepts runs one real name through such a list, for PartNames;
 * intersect looks for a name two lists share, for device names and clashes between videos. The
 * steps must accept whatever format writes, so a change to number_text or time_text needs its
 * match in add_number or add_time.
 */
#include "photos/photo_name.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace frame_export {

namespace {

using Elements = std::vector<NameElement>;

// How text becomes units: as the system names files, or letter case aside,
// by case folding or by upper case as Windows compares names.
enum class Units { system, folded, upper };

// Simple upper case, one UTF-16 unit at a time, as NTFS upper-cases a name
// through its table of 65,536 units: what lies past the BMP stays as it is.
char16_t simple_upper(char16_t c) {
    const char32_t upper = QChar::toUpper(char32_t{c});
    // Qt keeps a letter whose full upper case is longer (U+1FB3 to "ΑΙ");
    // its simple upper case is then its title case (U+1FBC).
    if (upper == c && QString(QChar(c)).toUpper().size() > 1) {
        return static_cast<char16_t>(QChar::toTitleCase(char32_t{c}));
    }
    return static_cast<char16_t>(upper);
}

// Works unit by unit, so the length never changes and surrogate pairs pass through as they are;
// QString::toUpper may lengthen a text.
QString upper_units(const QString& text) {
    QString upper = text;
    for (QChar& c : upper) c = QChar(simple_upper(c.unicode()));
    return upper;
}

void add_unit(Elements& elements, char32_t value, NameElement::Repeat repeat = NameElement::once) {
    elements.push_back({NameElement::unit, repeat, value});
}

void add_class(Elements& elements, NameElement::Class type,
               NameElement::Repeat repeat = NameElement::once) {
    elements.push_back({type, repeat, 0});
}

// Folded and upper-case text becomes UTF-16 units on every system, while system text becomes bytes
// outside Windows. Two lists may be compared only when both were made with the same Units.
void add_text(Elements& elements, const QString& text, Units units) {
    if (units != Units::system) {
        const QString units_of = units == Units::folded ? text.toCaseFolded() : upper_units(text);
        for (const QChar c : units_of) add_unit(elements, c.unicode());
        return;
    }
#ifdef _WIN32
    for (const QChar c : text) add_unit(elements, c.unicode());
#else
    // The cast keeps a byte such as 0xC3 at 0xC3 where char is signed; accepts reads names the
    // same way, and the two must agree.
    for (const char c : QFile::encodeName(text)) add_unit(elements, static_cast<unsigned char>(c));
#endif
}

// What {n:0W} gives: a minus sign maybe, then at least W digits (one for {n}).
void add_number(Elements& elements, int width) {
    add_unit(elements, u'-', NameElement::optional);
    for (int k = 0; k < std::max(width, 1); ++k) add_class(elements, NameElement::digit);
    // The width is a minimum, not a limit: 1234 under {n:03} is written in full, and its fourth
    // digit is taken here.
    add_class(elements, NameElement::digit, NameElement::many);
}

// What {time} gives: "-"? HH+ "-" MM "-" SS "." mmm.
void add_time(Elements& elements) {
    add_unit(elements, u'-', NameElement::optional);
    add_class(elements, NameElement::digit);
    add_class(elements, NameElement::digit);
    add_class(elements, NameElement::digit, NameElement::many);
    for (const char c : std::string_view("-dd-dd.ddd")) {
        if (c == 'd') {
            add_class(elements, NameElement::digit);
        } else {
            add_unit(elements, static_cast<unsigned char>(c));
        }
    }
}

// The steps may accept more than format writes: {n} gives "0001" a match though the number 1 is
// written "1". Fields are also independent, so a pattern with {n} twice accepts two different
// numbers. Answers built on them therefore lean towards yes.
Elements name_elements(const PhotoName& name, const QString& stem, Units units) {
    Elements elements;
    for (const PhotoName::Piece& piece : name.pieces()) {
        switch (piece.kind) {
            case PhotoName::Piece::literal:
                add_text(elements, piece.text, units);
                break;
            case PhotoName::Piece::number:
            case PhotoName::Piece::frame:
                add_number(elements, piece.width);
                break;
            case PhotoName::Piece::video:
                add_text(elements, stem, units);
                break;
            case PhotoName::Piece::time:
                add_time(elements);
                break;
        }
    }
    return elements;
}

bool is_digit(char32_t c) {
    return c >= u'0' && c <= u'9';
}

bool fits(const NameElement& element, char32_t c) {
    switch (element.type) {
        case NameElement::unit:
            return c == element.value;
        case NameElement::digit:
            return is_digit(c);
        case NameElement::hex:
            // Lower case only, as write_photo writes its random digits; a name with A to F there
            // is not taken for one of its files.
            return is_digit(c) || (c >= u'a' && c <= u'f');
        case NameElement::any:
            return true;
    }
    return false;
}

// Whether one character fits both.
bool overlap(const NameElement& a, const NameElement& b) {
    // A unit stands for a single character, so asking whether the other step takes it settles the
    // matter, also when both are units.
    if (a.type == NameElement::unit) return fits(b, a.value);
    if (b.type == NameElement::unit) return fits(a, b.value);
    return true;  // the classes share the digits
}

// The steps that may be passed over, from each one reached.
void close(const Elements& elements, std::vector<char>& reached) {
    // One pass from left to right is enough, since passing over step i only ever reaches i + 1,
    // which the loop looks at next. reached needs one entry more than there are steps, for the
    // end.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (reached[i] && elements[i].repeat != NameElement::once) reached[i + 1] = 1;
    }
}

// Follows all the ways through the steps at once, so nothing is tried twice however many `many`
// steps there are. now[i] means that the name so far can be taken by the steps before i. For {n}
// the steps are an optional "-", a digit and many digits: "12" starts at 0 and 1, "1" leads to 2
// and the end, 3, and "2" stays at 2 and again reaches 3, so it is accepted.
template <typename Unit>
bool accepts(const Elements& elements, std::basic_string_view<Unit> name) {
    std::vector<char> now(elements.size() + 1, 0);
    std::vector<char> next(elements.size() + 1, 0);
    now[0] = 1;
    close(elements, now);
    for (const Unit u : name) {
        // Made unsigned before it is widened: a negative char would otherwise become a huge value
        // that equals no unit from add_text.
        const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(u));
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (!now[i] || !fits(elements[i], c)) continue;
            // A `many` step stays where it is to take more; close then adds the way past it.
            next[elements[i].repeat == NameElement::many ? i : i + 1] = 1;
            any = true;
        }
        if (!any) return false;
        close(elements, next);
        std::swap(now, next);
    }
    return now[elements.size()] != 0;
}

// Whether some name fits both.
bool intersect(const Elements& a, const Elements& b) {
    // Walks both lists together. A pair (i, j) means that some text is taken by the first i steps
    // of a and the first j of b; reaching both ends means a shared name. Each pair is queued once,
    // so the walk ends even where `many` steps lead back to themselves.
    const std::size_t columns = b.size() + 1;
    std::vector<char> seen((a.size() + 1) * columns, 0);
    std::vector<std::pair<std::size_t, std::size_t>> todo{{0, 0}};
    seen[0] = 1;
    const auto visit = [&](std::size_t i, std::size_t j) {
        if (seen[i * columns + j]) return;
        seen[i * columns + j] = 1;
        todo.emplace_back(i, j);
    };
    while (!todo.empty()) {
        // A copy, not a reference: pop_back and the emplace_back in visit would leave a reference
        // dangling.
        const auto [i, j] = todo.back();
        todo.pop_back();
        if (i == a.size() && j == b.size()) return true;
        if (i < a.size() && a[i].repeat != NameElement::once) visit(i + 1, j);
        if (j < b.size() && b[j].repeat != NameElement::once) visit(i, j + 1);
        // Both lists take the same character here, so they move together; passing over a step,
        // above, moves one list alone.
        if (i < a.size() && j < b.size() && overlap(a[i], b[j])) {
            visit(a[i].repeat == NameElement::many ? i : i + 1,
                  b[j].repeat == NameElement::many ? j : j + 1);
        }
    }
    return false;
}

// Names Windows keeps for its devices, with any extension and before any
// trailing spaces: "CON.png", "com1 .jpg". Letter case aside.
bool is_reserved(const Elements& folded_name) {
    // Built once, on the first call, and shared by later ones. The words are folded, so the name
    // handed in must be folded too.
    static const std::vector<Elements> reserved = [] {
        QStringList words = {QStringLiteral("con"),    QStringLiteral("prn"),
                             QStringLiteral("aux"),    QStringLiteral("nul"),
                             QStringLiteral("conin$"), QStringLiteral("conout$")};
        for (const QString& port : {QStringLiteral("com"), QStringLiteral("lpt")}) {
            for (const QChar digit : QStringLiteral("0123456789\u00b9\u00b2\u00b3")) {
                words << port + digit;
            }
        }
        std::vector<Elements> all;
        for (const QString& word : words) {
            Elements& elements = all.emplace_back();
            add_text(elements, word, Units::folded);
            add_unit(elements, u' ', NameElement::many);
            // The dot is required, which is why reserved_name adds the extension first. "com{n}"
            // can give "com1.jpg" and is caught, but "com{n:02}" is not: its second digit fits
            // neither the spaces nor the dot.
            add_unit(elements, u'.');
            add_class(elements, NameElement::any, NameElement::many);
        }
        return all;
    }();
    return std::any_of(reserved.begin(), reserved.end(),
                       [&](const Elements& word) { return intersect(folded_name, word); });
}

bool reserved_name(const PhotoName& name, const QString& stem, const QString& extension) {
    Elements elements = name_elements(name, stem, Units::folded);
    add_text(elements, u'.' + extension, Units::folded);
    return is_reserved(elements);
}

QString number_text(std::int64_t number, int width) {
    // Negated as unsigned, because the lowest int64 has no positive counterpart and negating it as
    // signed would overflow.
    const std::uint64_t magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    QString digits = QString::number(magnitude);
    // The width counts digits without the sign: -5 at width 3 becomes "-005", as add_number
    // expects.
    if (digits.size() < width) digits.prepend(QString(width - digits.size(), u'0'));
    return number < 0 ? u'-' + digits : digits;
}

}  // namespace

// Only the kinds whose text has a %1 use the part; refuse leaves it empty for the others.
QString name_problem_text(const NameProblem& problem) {
    switch (problem.kind) {
        case NameProblem::no_number:
            return QStringLiteral(
                "照片名必须含有 {n} 或 {frame}（或 {n:06}、{frame:06} 这样补零的编号），"
                "两张照片才不会同名！");
        case NameProblem::separator:
            return QStringLiteral("照片名不能含有“%1”：照片只放进输出文件夹本身！")
                .arg(problem.part);
        case NameProblem::parent:
            return QStringLiteral("照片名不能含有“..”！");
        case NameProblem::forbidden_character:
            return QStringLiteral(
                       "照片名不能含有“%1”：Windows 的文件名里不能有 < > : \" | ? * "
                       "和控制字符！")
                .arg(problem.part);
        case NameProblem::unknown_field:
            return QStringLiteral(
                       "未知的字段“%1”：只能用 {n}、{n:06}（补零到 6 位，1 到 20 位任选）、"
                       "{frame}、{frame:06}、{video}、{time}！")
                .arg(problem.part);
        case NameProblem::ends_badly:
            return QStringLiteral("照片名不能以点或空格结尾！");
        case NameProblem::reserved:
            return QStringLiteral("照片名会是 Windows 保留的设备名（CON、NUL、COM1 等）！");
    }
    return {};
}

PhotoName::PhotoName() : pieces_{{Piece::number, {}, 0}} {}

// Reports one problem: the leftmost bad character or field first, then the checks on the whole
// pattern in their order below. On success *problem is left untouched.
std::optional<PhotoName> PhotoName::parse(const QString& pattern, NameProblem* problem) {
    const auto refuse = [problem](NameProblem::Kind kind, const QString& part = {}) {
        if (problem) *problem = {kind, part};
        return std::nullopt;
    };
    PhotoName name;
    // The default constructor puts in a {n} piece, which would otherwise come before the pattern's
    // own.
    name.pieces_.clear();
    bool number = false;
    for (qsizetype at = 0; at < pattern.size(); ++at) {
        const QChar c = pattern[at];
        if (c == u'{') {
            const qsizetype end = pattern.indexOf(u'}', at + 1);
            if (end < 0) return refuse(NameProblem::unknown_field, pattern.mid(at));
            const QString field = pattern.mid(at + 1, end - at - 1);
            Piece piece;
            if (field == u"n") {
                piece.kind = Piece::number;
            } else if (field == u"frame") {
                piece.kind = Piece::frame;
            } else if (field == u"video") {
                piece.kind = Piece::video;
            } else if (field == u"time") {
                piece.kind = Piece::time;
            } else {
                // {n:0W} and {frame:0W}: W from 1 to 20 in ASCII digits.
                const bool frame = field.startsWith(u"frame:0");
                const qsizetype head = frame ? 7 : 3;
                // The prefix is checked only further down, so the field may be shorter than head;
                // min keeps sliced within it. "n:06" leaves "6", while "n:0" leaves nothing and is
                // refused.
                const QString width = field.sliced(std::min<qsizetype>(field.size(), head));
                // Two digits at most, so toInt cannot overflow, and the digit check turns away
                // signs, which toInt would take.
                bool ascii = !width.isEmpty() && width.size() <= 2;
                for (const QChar d : width) ascii = ascii && d >= u'0' && d <= u'9';
                const int w = ascii ? width.toInt() : 0;
                if ((!frame && !field.startsWith(u"n:0")) || w < 1 || w > 20) {
                    return refuse(NameProblem::unknown_field, pattern.mid(at, end - at + 1));
                }
                piece.kind = frame ? Piece::frame : Piece::number;
                piece.width = w;
            }
            // Ordinals never repeat either.
            number = number || piece.kind == Piece::number || piece.kind == Piece::frame;
            name.pieces_.push_back(piece);
            // Stops on the closing brace; the loop's own step moves past it.
            at = end;
            continue;
        }
        // Braces have no escape: "{" always opens a field, and a "}" outside one is refused.
        if (c == u'}') return refuse(NameProblem::unknown_field, c);
        if (c == u'/' || c == u'\\') return refuse(NameProblem::separator, c);
        if (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c)) {
            // A control character would be invisible in the notice, so a tab is shown as "U+0009".
            return refuse(NameProblem::forbidden_character,
                          c.unicode() < 0x20 ? QStringLiteral("U+%1").arg(uint{c.unicode()}, 4, 16,
                                                                          QLatin1Char('0'))
                                             : QString(c));
        }
        // Neighbouring characters gather in one literal piece; a new one starts only at the
        // beginning or after a field.
        if (name.pieces_.empty() || name.pieces_.back().kind != Piece::literal) {
            name.pieces_.push_back({Piece::literal, {}, 0});
        }
        name.pieces_.back().text += c;
    }
    if (pattern.contains(QStringLiteral(".."))) return refuse(NameProblem::parent);
    if (!number) return refuse(NameProblem::no_number);
    if (pattern.endsWith(u'.') || pattern.endsWith(u' ')) return refuse(NameProblem::ends_badly);
    // Without {video} the names are the same for every video.
    if (!name.has_video() && (reserved_name(name, {}, QStringLiteral("jpg")) ||
                              reserved_name(name, {}, QStringLiteral("png")))) {
        return refuse(NameProblem::reserved);
    }
    return name;
}

bool PhotoName::has_video() const {
    return std::any_of(pieces_.begin(), pieces_.end(),
                       [](const Piece& piece) { return piece.kind == Piece::video; });
}

bool PhotoName::has_time() const {
    return std::any_of(pieces_.begin(), pieces_.end(),
                       [](const Piece& piece) { return piece.kind == Piece::time; });
}

// Adds no extension; the caller does. The stem and the time are used only where the pattern has
// their fields.
QString PhotoName::format(std::int64_t number, const QString& video_stem, double time_ms,
                          std::int64_t frame) const {
    QString name;
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
            case Piece::literal:
                name += piece.text;
                break;
            case Piece::number:
                name += number_text(number, piece.width);
                break;
            case Piece::frame:
                name += number_text(frame, piece.width);
                break;
            case Piece::video:
                name += video_stem;
                break;
            case Piece::time:
                name += time_text(time_ms);
                break;
        }
    }
    return name;
}

// Cuts at the last dot only: "trip.day1.mp4" gives "trip.day1".
QString video_stem(const QString& video) {
    return QFileInfo(video).completeBaseName();
}

QString time_text(double ms) {
    // A thousand years is past any video.
    constexpr double most = 1000.0 * 365 * 24 * 3600 * 1000;
    // Clamped before the cast below, which is undefined for a double outside int64's range; NaN
    // and infinities count as 0. Rounding comes before the split, so that 59999.6 carries over to
    // "00-01-00.000" and never shows 60 seconds.
    const double rounded = std::isfinite(ms) ? std::round(std::clamp(ms, -most, most)) : 0.0;
    const auto total = static_cast<std::int64_t>(std::abs(rounded));
    // 1503433 ms gives 0 hours, 25 minutes, 3 seconds and 433, "00-25-03.433". The sign comes from
    // the rounded value, so -0.4 gets no minus.
    return QStringLiteral("%1%2-%3-%4.%5")
        .arg(rounded < 0 ? QStringLiteral("-") : QString())
        .arg(total / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(total / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 1000, 3, 10, QLatin1Char('0'));
}

// Needed for patterns with {video}, which parse cannot judge: "{video}.{n}" is harmless until a
// stem is "con" and the photo "con.1.jpg".
bool may_be_reserved(const PhotoName& name, const QString& stem, const QString& extension) {
    return reserved_name(name, stem, extension);
}

// A quick way to group videos: equal keys only mean that a clash is possible, and may_share_names
// decides. Under "{video}_{n}" the stems "a-b" and "ab" both give "ab_", yet their photos never
// share a name.
QString shared_name_key(const PhotoName& name, const QString& stem) {
    // Numbers and times are made of digits, "-" and "."; what is left of a
    // name without them is the same for all photos of one video. Folded
    // after the upper case, the key agrees where either comparison does.
    QString key;
    for (const PhotoName::Piece& piece : name.pieces()) {
        const QString text = piece.kind == PhotoName::Piece::literal ? piece.text
                             : piece.kind == PhotoName::Piece::video ? stem
                                                                     : QString();
        for (const QChar c : upper_units(text).toCaseFolded()) {
            // Dropped from stems and literals too, as a number beside them can supply the same
            // characters: under "{video}{n}", "a" with 12 and "a1" with 2 both give "a12".
            if (!is_digit(c.unicode()) && c != u'-' && c != u'.') key += c;
        }
    }
    return key;
}

bool may_share_names(const PhotoName& name, const QString& stem, const QString& other_stem) {
    // Either comparison may be the disk's; the same videos are refused on
    // every system.
    for (const Units units : {Units::folded, Units::upper}) {
        if (intersect(name_elements(name, stem, units), name_elements(name, other_stem, units))) {
            return true;
        }
    }
    return false;
}

// Neither comparison covers the other: dotless "ı" (U+0131) and "i" share the upper case "I" but
// fold differently.
bool same_file_name(const QString& first, const QString& second) {
    return first.toCaseFolded() == second.toCaseFolded() ||
           upper_units(first) == upper_units(second);
}

// Must use the same two conversions, in the same order, as shared_name_key, so that both keys
// follow same_file_name: "ı" and "i" both end as "i".
QString file_name_key(const QString& name) {
    return upper_units(name).toCaseFolded();
}

// Mirrors the name write_photo builds, and the two must change together. System units without case
// conversion make the match exact, so a name differing only in case is left alone.
PartNames::PartNames(const PhotoName& name, const QString& stem, const QString& extension)
    : elements_(name_elements(name, stem, Units::system)) {
    add_text(elements_, u'.' + extension + u'.', Units::system);
    for (int k = 0; k < 8; ++k) add_class(elements_, NameElement::hex);
    add_text(elements_, QStringLiteral(".part"), Units::system);
}

namespace {

// Most names in a folder of photos are photos: passed over at their end.
template <typename Unit>
bool ends_in_part(std::basic_string_view<Unit> name) {
    // Saves the two vectors accepts allocates for each name and changes no answer, since the steps
    // end in ".part" as well. The size is compared first, so that the iterator never goes before
    // the name's start.
    constexpr std::string_view tail = ".part";
    return name.size() > tail.size() &&
           std::equal(tail.begin(), tail.end(), name.end() - tail.size(),
                      [](char a, Unit b) { return static_cast<Unit>(a) == b; });
}

}  // namespace

// For listings in bytes, as readdir gives them; the steps hold bytes only outside Windows.
bool PartNames::matches(std::string_view name) const {
    return ends_in_part(name) && accepts(elements_, name);
}

// For Windows' listings, where the steps hold UTF-16 units. Elsewhere a wide name beyond ASCII
// would be held against bytes and fail to match.
bool PartNames::matches(std::wstring_view name) const {
    return ends_in_part(name) && accepts(elements_, name);
}

}  // namespace frame_export

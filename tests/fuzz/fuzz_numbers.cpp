// Checks the number rule and the time reader against an independent reading
// of the same grammar, and that formatted values read back unchanged.
#include "arithmetic.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

using frame_export::parse_decimal;
using frame_export::parse_whole;
using frame_export::t2s;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// White space, an optional sign, digit runs joined by single underscores.
const QRegularExpression& grammar() {
    static const QRegularExpression re(
        QStringLiteral("^[\\s\\x{85}]*([+-]?)(\\p{Nd}+(?:_\\p{Nd}+)*)[\\s\\x{85}]*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The value of a text of the grammar in 128 bits, so that it cannot wrap.
std::optional<__int128> reference_value(const QString& text) {
    const QRegularExpressionMatch m = grammar().match(text);
    if (!m.hasMatch()) return std::nullopt;
    __int128 value = 0;
    for (const uint c : m.captured(2).toUcs4()) {
        if (c == U'_') continue;
        value = value * 10 + QChar::digitValue(c);
        if (value > (__int128{1} << 64)) return value;  // far past any 64-bit value
    }
    return m.captured(1) == u"-" ? -value : value;
}

bool fits(__int128 v) {
    return v >= INT64_MIN && v <= INT64_MAX;
}

void check_whole(const QString& text) {
    const std::optional<std::int64_t> parsed = parse_whole(text);
    const std::optional<__int128> expected = reference_value(text);
    if (parsed) {
        require(expected && *expected == *parsed);
        require(parse_whole(QString::number(*parsed)) == parsed);
    } else {
        require(!expected || !fits(*expected));
    }
}

// The whole-number grammar with maybe a point and more digit runs after
// it, a digit on one side at least.
void check_decimal(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^[\\s\\x{85}]*([+-]?)(\\p{Nd}+(?:_\\p{Nd}+)*)?"
                       "(?:[.\\x{ff0e}](\\p{Nd}+(?:_\\p{Nd}+)*)?)?[\\s\\x{85}]*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    constexpr int decimals = 9;
    const std::optional<std::int64_t> parsed = parse_decimal(text, decimals);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) {
        require(!parsed);
        return;
    }
    __int128 value = 0;
    bool fits_at_all = true;
    for (const uint c : m.captured(2).toUcs4()) {
        if (c == U'_') continue;
        value = value * 10 + QChar::digitValue(c);
        if (value > (__int128{1} << 64)) fits_at_all = false;
        if (!fits_at_all) value = __int128{1} << 64;
    }
    int places = 0;
    bool exact = true;
    for (const uint c : m.captured(3).toUcs4()) {
        if (c == U'_') continue;
        const int digit = QChar::digitValue(c);
        if (places++ >= decimals) {
            exact = exact && digit == 0;
            continue;
        }
        value = value * 10 + digit;
    }
    for (; places < decimals; ++places) value *= 10;
    if (m.captured(1) == u"-") value = -value;
    if (parsed) {
        require(exact && fits_at_all && *parsed == value);
    } else {
        require(!exact || !fits_at_all || !fits(value));
    }
}

void check_time(const QString& text) {
    const std::optional<std::int64_t> seconds = t2s(text);
    const QStringList pieces = text.split(u':');
    if (pieces.size() != 3) {
        require(!seconds);
        return;
    }
    const auto h = parse_whole(pieces[0]);
    const auto m = parse_whole(pieces[1]);
    const auto s = parse_whole(pieces[2]);
    if (!h || !m || !s) {
        require(!seconds);
        return;
    }
    // Each step must fit, not only the total.
    const __int128 hours = __int128{*h} * 3600;
    const __int128 minutes = __int128{*m} * 60;
    const __int128 total = hours + minutes + *s;
    require(seconds.has_value() ==
            (fits(hours) && fits(minutes) && fits(hours + minutes) && fits(total)));
    if (seconds) require(*seconds == total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the kind of text; the rest is the text as UTF-8.
    if (size == 0) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    check_whole(text);
    check_decimal(text);
    check_time(text);
    // And a value formatted with the decorations the grammar allows.
    if (size >= 9) {
        std::int64_t value = 0;
        std::memcpy(&value, data + 1, sizeof value);
        QString decorated = QString::number(value);
        if (data[0] & 1) decorated.insert(decorated.startsWith(u'-') ? 2 : 1, u'_');
        if (decorated.endsWith(u'_')) return 0;  // a single digit has no inside
        if (data[0] & 4 && value >= 0) decorated.prepend(u'+');
        if (data[0] & 2) decorated = QStringLiteral("\u3000 ") + decorated + u'\t';
        require(parse_whole(decorated) == value);
    }
    return 0;
}

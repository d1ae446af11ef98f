#include "photos/photo_name.h"
#include "batch.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace frame_export;

namespace {

struct PatternCase {
    const char16_t* pattern;
    bool accepted;
    NameProblem::Kind problem;  // when refused
    const char16_t* part;       // the character or field named
};

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << QString::fromUtf16(c.pattern).toStdString();
}

class Patterns : public testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, AreAcceptedOrRefusedWithTheirProblem) {
    const PatternCase& c = GetParam();
    NameProblem problem{NameProblem::no_number, QStringLiteral("untouched")};
    const auto name = PhotoName::parse(QString::fromUtf16(c.pattern), &problem);
    EXPECT_EQ(name.has_value(), c.accepted);
    if (c.accepted) return;
    EXPECT_EQ(problem.kind, c.problem);
    EXPECT_EQ(problem.part, QString::fromUtf16(c.part));
    EXPECT_FALSE(name_problem_text(problem).isEmpty());
}

constexpr auto ok = NameProblem::no_number;  // not looked at
using P = NameProblem;

INSTANTIATE_TEST_SUITE_P(
    Table, Patterns,
    testing::Values(
        PatternCase{u"{n}", true, ok, u""}, PatternCase{u"{video}_{n:06}", true, ok, u""},
        PatternCase{u"照片 {n:1}-{time}", false, P::unknown_field, u"{n:1}"},
        PatternCase{u"照片 {n:01}-{time}", true, ok, u""}, PatternCase{u"{n:020}", true, ok, u""},
        PatternCase{u"{n:021}", false, P::unknown_field, u"{n:021}"},
        PatternCase{u"{n:00}", false, P::unknown_field, u"{n:00}"},
        PatternCase{u"{n:0}", false, P::unknown_field, u"{n:0}"},
        PatternCase{u"{n:06 }", false, P::unknown_field, u"{n:06 }"},
        PatternCase{u"{N}", false, P::unknown_field, u"{N}"},
        PatternCase{u"{n}{frames}", false, P::unknown_field, u"{frames}"},
        // The frame's ordinal is unique too: it may stand in for {n}.
        PatternCase{u"{frame}", true, ok, u""}, PatternCase{u"{video}_{frame:06}", true, ok, u""},
        PatternCase{u"{frame:020}", true, ok, u""},
        PatternCase{u"{frame:021}", false, P::unknown_field, u"{frame:021}"},
        PatternCase{u"{frame:6}", false, P::unknown_field, u"{frame:6}"},
        PatternCase{u"{frame:06x}", false, P::unknown_field, u"{frame:06x}"},
        PatternCase{u"{n:0frame}", false, P::unknown_field, u"{n:0frame}"},
        PatternCase{u"COM{frame}", false, P::reserved, u""},
        PatternCase{u"{n", false, P::unknown_field, u"{n"},
        PatternCase{u"a}{n}", false, P::unknown_field, u"}"},
        PatternCase{u"", false, P::no_number, u""},
        PatternCase{u"{video}_{time}", false, P::no_number, u""},
        PatternCase{u"a/{n}", false, P::separator, u"/"},
        PatternCase{u"a\\{n}", false, P::separator, u"\\"},
        PatternCase{u"..{n}", false, P::parent, u""}, PatternCase{u"{n}..x", false, P::parent, u""},
        PatternCase{u"{n}.x", true, ok, u""},
        PatternCase{u"{n}:{time}", false, P::forbidden_character, u":"},
        PatternCase{u"{n}?", false, P::forbidden_character, u"?"},
        PatternCase{u"\"{n}\"", false, P::forbidden_character, u"\""},
        PatternCase{u"{n}\t", false, P::forbidden_character, u"U+0009"},
        PatternCase{u"{n}.", false, P::ends_badly, u""},
        PatternCase{u"{n} ", false, P::ends_badly, u""},
        PatternCase{u"COM{n}", false, P::reserved, u""},
        PatternCase{u"lpt{n:01}", false, P::reserved, u""},
        PatternCase{u"Nul.{n}", false, P::reserved, u""},
        PatternCase{u"con  .{n}", false, P::reserved, u""},
        PatternCase{u"con{n}", true, ok, u""},  // CON1 is no device
        PatternCase{u"COM{n:02}", true, ok, u""}, PatternCase{u"{n}.con", true, ok, u""},
        PatternCase{u"{video}.{n}", true, ok, u""}));  // checked video by video

TEST(PhotoName, FillsItsFields) {
    const auto name = PhotoName::parse(QStringLiteral("{video}-{n:06}_{time}_{n}"));
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->has_video());
    EXPECT_TRUE(name->has_time());
    EXPECT_EQ(name->format(42, QStringLiteral("录像 1"), 1'503'433.4, 99),
              QStringLiteral("录像 1-000042_00-25-03.433_42"));
    EXPECT_EQ(name->format(1234567, QStringLiteral("a"), 0, 99),
              QStringLiteral("a-1234567_00-00-00.000_1234567"));
    EXPECT_EQ(name->format(-5, QStringLiteral("a"), 0, 99),
              QStringLiteral("a--000005_00-00-00.000_-5"));
    EXPECT_EQ(PhotoName().format(7, QStringLiteral("a"), 1, 99), QStringLiteral("7"));
    EXPECT_FALSE(PhotoName().has_video());
    // The frame's ordinal beside the photo's number, padded alike.
    const auto frame = PhotoName::parse(QStringLiteral("{frame:06}_{n}_{frame}"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format(61, QStringLiteral("a"), 0, 60), QStringLiteral("000060_61_60"));
    EXPECT_EQ(frame->format(1, QStringLiteral("a"), 0, 1234567),
              QStringLiteral("1234567_1_1234567"));
}

TEST(PhotoName, TimesAreRoundedToTheMillisecond) {
    EXPECT_EQ(time_text(0), QStringLiteral("00-00-00.000"));
    EXPECT_EQ(time_text(33.3667), QStringLiteral("00-00-00.033"));
    EXPECT_EQ(time_text(66.6667), QStringLiteral("00-00-00.067"));
    EXPECT_EQ(time_text(999.9999), QStringLiteral("00-00-01.000"));
    EXPECT_EQ(time_text(1'503'433), QStringLiteral("00-25-03.433"));
    EXPECT_EQ(time_text(100.0 * 3600 * 1000), QStringLiteral("100-00-00.000"));
    EXPECT_EQ(time_text(-40), QStringLiteral("-00-00-00.040"));
    EXPECT_EQ(time_text(std::nan("")), QStringLiteral("00-00-00.000"));
}

TEST(PhotoName, StemIsTheFileNameWithoutItsLastExtension) {
    EXPECT_EQ(video_stem(QStringLiteral("录像/a.b.mp4")), QStringLiteral("a.b"));
    EXPECT_EQ(video_stem(QStringLiteral("D:/录像/clip")), QStringLiteral("clip"));
}

// Videos whose photos may share a name in one folder, and videos whose
// photos never do; the key agrees wherever they may.
TEST(PhotoName, SharedNamesAreFoundLetterCaseAside) {
    const struct {
        const char16_t* pattern;
        const char16_t* first;
        const char16_t* second;
        bool shared;
    } cases[] = {
        {u"{video}_{n}", u"a", u"a", true},
        {u"{video}_{n}", u"a", u"A", true},
        {u"{video}_{n}", u"a", u"b", false},
        {u"{video}_{n}", u"a", u"a_1", false},  // a_1_5 is never a_<number>
        {u"{video}{n}", u"a", u"a1", true},     // a11: a with 11, a1 with 1
        {u"{video}{n}", u"a", u"a-", true},     // a-5: a with -5
        {u"{n}{video}", u"a", u"1a", true},
        {u"{video}{n:03}", u"a", u"a12", true},  // a12345
        {u"{video}{n:03}", u"a", u"a1b", false},
        {u"{video}_{time}_{n}", u"a", u"a_00-00-01.000", false},  // one "_" more
        {u"{video}{time}{n}", u"a", u"a1", true},                 // a100-00-00.0005
        {u"{video}_{n}_{time}", u"a", u"a_1", false},
        {u"{video}.{n}", u"a", u"a.1", false},  // a.1.5 is never a.<number>
        {u"{video}.{n}", u"Ä", u"ä", true},
        {u"{video}{frame}", u"a", u"a1", true},  // a11: frame 11 of a, frame 1 of a1
        {u"{video}_{frame:03}", u"a", u"a_1", false},
    };
    for (const auto& c : cases) {
        const auto name = PhotoName::parse(QString::fromUtf16(c.pattern));
        ASSERT_TRUE(name);
        const QString first = QString::fromUtf16(c.first);
        const QString second = QString::fromUtf16(c.second);
        SCOPED_TRACE(QStringLiteral("%1: %2, %3")
                         .arg(QString::fromUtf16(c.pattern), first, second)
                         .toStdString());
        EXPECT_EQ(may_share_names(*name, first, second), c.shared);
        EXPECT_EQ(may_share_names(*name, second, first), c.shared);
        if (c.shared) {
            EXPECT_EQ(shared_name_key(*name, first), shared_name_key(*name, second));
        }
    }
}

// Two names that one comparison of letter case merges and the other may
// not. Beside each, what an NTFS upper-case table ($UpCase) makes of them:
// read from ntfs-3g's default table (libntfs-3g/unistr.c,
// ntfs_upcase_table_build: the tables Windows XP, Vista and 7 write when they
// format a volume, ntfs-3g's own as Windows 7's), against Unicode's simple
// upper case (UnicodeData.txt) and case folding (CaseFolding.txt, whose
// simple mappings Qt folds by).
struct LetterCaseCase {
    const char16_t* first;
    const char16_t* second;
    bool one;  // refused
};

constexpr LetterCaseCase letter_case_cases[] = {
    // UnicodeData upper-cases ı (U+0131) to I; folding keeps ı and folds I
    // to i. ntfs-3g's tables keep U+0131: two names there, one on a disk
    // whose table follows UnicodeData.
    {u"\u0131", u"I", true},
    // Folding gives ß for ẞ (U+1E9E); neither has a simple upper case but
    // itself, and no NTFS table maps either: two names on NTFS.
    {u"\u00df", u"\u1e9e", true},
    // The Kelvin sign (U+212A) folds to k; its upper case is itself, k's is
    // K (U+004B). No NTFS table maps U+212A: two names on NTFS.
    {u"\u212a", u"k", true},
    // Final sigma: folding gives σ; UnicodeData upper-cases ς and σ to Σ.
    // The XP and Vista tables map ς to Σ, Windows 7's keeps ς: one name
    // with σ and Σ on an older volume, apart on a newer one.
    {u"\u03c2", u"\u03c3", true},
    {u"\u03c2", u"\u03a3", true},
    // σ to Σ in every table.
    {u"\u03c3", u"\u03a3", true},
    // İ (U+0130) folds to itself by the simple mappings and upper-cases to
    // itself; no NTFS table maps it: two names everywhere.
    {u"\u0130", u"I", false},
    // Full case folding alone would merge these; Qt's and NTFS's keep them
    // apart.
    {u"\u00df", u"ss", false},
};

// Both checks of a batch: the videos' own folders, and with {video} one
// folder for all photos.
TEST(LetterCase, EitherComparisonRefusesTheBatch) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    Batch batch;
    batch.form = {.video_path = {},
                  .out_path = out.path(),
                  .is_all_frame = true,
                  .interval = QStringLiteral("1"),
                  .start_time = QStringLiteral("0:0:0"),
                  .end_time = QStringLiteral("0:0:5")};
    for (const LetterCaseCase& c : letter_case_cases) {
        const QString first = QString::fromUtf16(c.first);
        const QString second = QString::fromUtf16(c.second);
        SCOPED_TRACE((first + u' ' + second).toStdString());
        batch.videos = {QStringLiteral("甲/%1.avi").arg(first),
                        QStringLiteral("乙/%1.avi").arg(second)};
        batch.form.name = QStringLiteral("{n}");
        const auto folders = check_batch(batch);
        EXPECT_EQ(folders.has_value(), c.one);
        if (folders) {
            EXPECT_EQ(folders->reason, BatchRefusal::same_name);
        }
        batch.form.name = QStringLiteral("{video}_{n}");
        const auto photos = check_batch(batch);
        EXPECT_EQ(photos.has_value(), c.one);
        if (photos) {
            EXPECT_EQ(photos->reason, BatchRefusal::same_photo_names);
        }
        EXPECT_EQ(same_file_name(first, second), c.one);
    }
}

// The keys sort videos into those compared: every pair that either
// comparison merges must share its key, here each unit of the BMP against
// the partners Qt gives it.
TEST(LetterCase, KeysNeverPartVideosThatMayShareNames) {
    const auto name = PhotoName::parse(QStringLiteral("{video}_{n}"));
    ASSERT_TRUE(name);
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xd800 && u < 0xe000) continue;
        const QString c(QChar(static_cast<char16_t>(u)));
        const auto unit = [](char32_t mapped) { return QString::fromUcs4(&mapped, 1); };
        for (const QString& other :
             {unit(QChar::toUpper(u)), unit(QChar::toLower(u)), unit(QChar::toTitleCase(u)),
              c.toCaseFolded(), c.toUpper(), c.toLower()}) {
            if (other == c) continue;  // most units have no case
            if (may_share_names(*name, c, other)) {
                ASSERT_EQ(shared_name_key(*name, c), shared_name_key(*name, other)) << int(u);
            }
            if (same_file_name(c, other)) {
                ASSERT_EQ(file_name_key(c), file_name_key(other)) << int(u);
            }
        }
    }
}

TEST(PhotoName, VideoNamedAsADeviceIsFound) {
    const auto dotted = PhotoName::parse(QStringLiteral("{video}.{n}"));
    const auto joined = PhotoName::parse(QStringLiteral("{video}{n}"));
    const auto apart = PhotoName::parse(QStringLiteral("{video}_{n}"));
    ASSERT_TRUE(dotted && joined && apart);
    const QString png = QStringLiteral("png");
    EXPECT_TRUE(may_be_reserved(*dotted, QStringLiteral("con"), png));
    EXPECT_TRUE(may_be_reserved(*dotted, QStringLiteral("AUX "), png));
    EXPECT_TRUE(may_be_reserved(*joined, QStringLiteral("com"), png));  // COM1.png
    EXPECT_TRUE(may_be_reserved(*joined, QStringLiteral("nul."), png));
    EXPECT_FALSE(may_be_reserved(*joined, QStringLiteral("con"), png));  // con1.png
    EXPECT_FALSE(may_be_reserved(*apart, QStringLiteral("con"), png));
    EXPECT_FALSE(may_be_reserved(*dotted, QStringLiteral("console"), png));
}

// The sweep's names: this video's, of this format, as write_photo makes
// them, and nothing else.
TEST(PartNames, AreTheRunsOwnOnly) {
    const auto name = PhotoName::parse(QStringLiteral("{video}_{n:03}_{time}"));
    ASSERT_TRUE(name);
    const PartNames parts(*name, QStringLiteral("录像 a"), QStringLiteral("png"));
    const struct {
        const char16_t* file;
        bool ours;
    } cases[] = {
        {u"录像 a_001_00-00-00.040.png.0a1b2c3d.part", true},
        {u"录像 a_1234_100-00-00.040.png.ffffffff.part", true},
        {u"录像 a_-007_-00-00-00.040.png.00000000.part", true},
        {u"录像 a_01_00-00-00.040.png.0a1b2c3d.part", false},  // fewer digits than padded
        {u"录像 a_001_00-00-00.04.png.0a1b2c3d.part", false},
        {u"录像 a_001_00-00-00.040.jpg.0a1b2c3d.part", false},
        {u"录像 b_001_00-00-00.040.png.0a1b2c3d.part", false},
        {u"录像 A_001_00-00-00.040.png.0a1b2c3d.part", false},
        {u"录像 a_001_00-00-00.040.png.0A1B2C3D.part", false},
        {u"录像 a_001_00-00-00.040.png.0a1b2c3.part", false},
        {u"录像 a_001_00-00-00.040.png.part", false},
        {u"录像 a_001_00-00-00.040.png", false},
        {u"x录像 a_001_00-00-00.040.png.0a1b2c3d.part", false},
        {u"录像 a_001_00-00-00.040.png.0a1b2c3d.part.txt", false},
    };
    for (const auto& c : cases) {
        // As the system lists the name.
        const QString file = QString::fromUtf16(c.file);
#ifdef _WIN32
        const std::wstring listed = file.toStdWString();
        EXPECT_EQ(parts.matches(std::wstring_view(listed)), c.ours) << file.toStdString();
#else
        const QByteArray listed = QFile::encodeName(file);
        EXPECT_EQ(parts.matches(std::string_view(listed.constData(), listed.size())), c.ours)
            << file.toStdString();
#endif
    }
}

}  // namespace

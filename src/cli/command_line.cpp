/*
 * Turns the typed arguments into either a command to run or a text to print with its stream and
 * exit status; it neither prints nor exits. The arguments lose --scenes first, go through Qt's
 * parser next, and are then checked in stages that stop at the first mistake. Photo format,
 * quality, size and name are checked here, while times, intervals and the ways of choosing frames
 * stay as text and are judged by check_batch on the batch built from the command. A refusal from
 * there is traced back to the option it concerns and quoted as typed. No state is kept between
 * calls.
 */
#include "command_line.h"

#include "arithmetic.h"
#include "batch.h"
#include "photos/photo_name.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>
#include <tuple>

namespace cli {

namespace {

// Leaves the command empty, so nothing runs, and sends the text to stderr with status 2. The
// problem goes in through the one arg() call, so a "%1" inside a quoted value stays as it is.
Parsed usage(const QString& problem) {
    return {
        .command = std::nullopt,
        .text = QStringLiteral("frame-export-cli：%1\n运行“frame-export-cli --help”查看用法。\n")
                    .arg(problem),
        .stream = Stream::err,
        .status = usage_error};
}

// Help and version are asked for, not mistakes: they go to stdout with status 0, where a pipe can
// read them.
Parsed print(const QString& text) {
    return {.command = std::nullopt, .text = text, .stream = Stream::out, .status = all_completed};
}

Parsed run(const Command& command) {
    return {.command = command, .text = {}, .stream = Stream::out, .status = all_completed};
}

// An option as the messages show it, with the value typed. The names are read by position, short
// first and long last: for -n with "0" it gives -n, --every “0”. A switch, which has no value
// name, gives its long name alone and ignores the value, so callers pass {}.
QString named(const QCommandLineOption& option, const QString& value) {
    const QStringList names = option.names();
    if (option.valueName().isEmpty()) return QStringLiteral("--%1").arg(names.last());
    if (names.size() == 1) return QStringLiteral("--%1 “%2”").arg(names.first(), value);
    // One arg() call with all three texts fills the places in a single pass. Chained calls would
    // fill a "%1" that the user had typed as part of a value.
    return QStringLiteral("-%1, --%2 “%3”").arg(names.first(), names.last(), value);
}

// Two options that do not go together, each as typed.
Parsed conflict(const QString& first, const QString& second, const QString& notice) {
    return usage(first + QStringLiteral(" 与 ") + second + QStringLiteral(" 不能同用：") + notice);
}

// --scenes as typed: its threshold, and whether it was given.
struct ScenesTyped {
    std::optional<QString> threshold;
    bool bare = false;  // the default threshold
};

// Qt's parser has no option whose value may be left out: "--scenes" and
// "--scenes=T" are taken out before it parses, the last one counting.
// After "--" every argument is a video.
ScenesTyped take_scenes(QStringList& arguments) {
    // For "prog --scenes=20 -a --scenes x.mp4" the threshold ends as "10" with bare set, and "prog
    // -a x.mp4" is left for the parser. Where neither form occurs the threshold stays nullopt,
    // which means scenes were not asked for.
    ScenesTyped typed;
    const QString name = QStringLiteral("--scenes");
    // Starts at 1 because the first argument is the program's name. The loop has no step of its
    // own: removing an argument moves the next one into the same place, so the index advances only
    // past those that are kept.
    for (qsizetype at = 1; at < arguments.size();) {
        const QString& argument = arguments[at];
        // The "--" itself is kept, since Qt's parser needs it to take what follows as videos.
        if (argument == u"--") break;
        if (argument == name) {
            typed = {.threshold = QStringLiteral("10"), .bare = true};
        } else if (argument.startsWith(name + u'=')) {
            // "--scenes=" gives an empty threshold, not nullopt, so it still counts as given and
            // reaches the batch's checks. The text is copied out here because removeAt() below
            // ends the life of the reference to the argument.
            typed = {.threshold = argument.sliced(name.size() + 1), .bare = false};
        } else {
            ++at;
            continue;
        }
        arguments.removeAt(at);
    }
    return typed;
}

// A photo's side as typed, in full-width digits too; nullopt where it is no
// whole number from 1 to the largest.
std::optional<int> photo_side(const QString& typed) {
    const auto number = frame_export::parse_whole(typed);
    // The range is checked on the number as parsed, before the cast to int, so a huge number is
    // refused rather than cut down to one that looks valid.
    if (!number || *number < 1 || *number > frame_export::largest_photo_side) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace

// Copies the texts without reading them. The form's video_path stays empty because the videos
// travel in their own list. parse_command_line checks this very batch, so a new option that
// affects the export has to be passed on here, or its value escapes the check. The initialisers
// must keep the order in which the form declares its fields.
frame_export::Batch batch_of(const Command& command) {
    return {
        .videos = command.videos,
        .form = {.video_path = {},
                 .out_path = command.output,
                 .is_all_frame = command.all_frames,
                 .interval = command.interval,
                 .start_time = command.start_time,
                 .end_time = command.end_time,
                 .encoding = command.encoding,
                 .name = command.name,
                 .size = command.size,
                 .every_seconds = command.every_seconds,
                 .keyframes = command.keyframes,
                 .scenes = command.scenes,
                 .skip_similar = command.skip_similar},
        .output = frame_export::OutputFolder::made_if_missing,
    };
}

Parsed parse_command_line(const QStringList& typed_arguments) {
    // A copy of its own, since take_scenes removes arguments from the list it is given.
    QStringList arguments = typed_arguments;
    const ScenesTyped scenes_typed = take_scenes(arguments);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "从视频中导出照片：把选中的帧按帧的编号保存为 JPEG（如 61.jpg、62.jpg……，\n"
        "--all 时 1.jpg、2.jpg……），编号和照片与窗口程序“导出视频照片”的完全相同。\n"
        "起始时间在 10 秒以后时，能核对之处从该段前面的关键帧读起，否则从第一帧读起；\n"
        "两种读法得到的编号和照片相同。\n"
        "一个视频时照片放进输出文件夹；多个视频时，每个视频的照片放进输出文件夹下\n"
        "以视频文件名命名的文件夹（如 照片/a.mp4/1.jpg）；两个视频的文件名相同\n"
        "（不分大小写）时什么都不写。\n"
        "--format png 保存为无损的 PNG；--name 给照片起名，含 {video} 时所有视频的照片\n"
        "都直接放进输出文件夹（如 照片/a_000001.png）。\n"
        "--every-seconds 按帧自己的时间每隔几秒导出一张，代替每隔几帧；\n"
        "--keyframes 只导出关键帧。\n"
        "--scenes 在每个场景（镜头）的第一帧导出一张。\n"
        "--skip-similar 不导出与上一张照片几乎相同的帧。\n"
        "照片与播放器显示的画面相同：隔行扫描的帧先去隔行，像素不是正方形的视频\n"
        "（DVD、VCD 等）按显示的形状保存，如 16:9 的 PAL DVD 为 1024×576。\n"
        "进度和失败写到标准错误，--json 的结果写到标准输出。\n"
        "退出状态：0 全部完成，1 有视频失败，2 命令行有误；被 Ctrl+C 等中断时，\n"
        "Linux 上以该信号结束（shell 里 130、143、129），Windows 上为 130。\n"
        "再按一次 Ctrl+C 立即结束。"));
    // In the options below the short name comes before the long one, the order named() relies on.
    // Those with a last, default text yield it from value() when they are not typed; those without
    // one have to be asked with isSet().
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("输出照片的文件夹（必填），不存在时连同上级文件夹一起创建。"),
        QStringLiteral("DIR"));
    const QCommandLineOption start({QStringLiteral("s"), QStringLiteral("start")},
                                   QStringLiteral("起始时间（时:分:秒），默认 00:00:00。"),
                                   QStringLiteral("H:M:S"), QStringLiteral("00:00:00"));
    const QCommandLineOption end({QStringLiteral("e"), QStringLiteral("end")},
                                 QStringLiteral("结束时间（时:分:秒），默认 00:00:05。"),
                                 QStringLiteral("H:M:S"), QStringLiteral("00:00:05"));
    const QCommandLineOption every({QStringLiteral("n"), QStringLiteral("every")},
                                   QStringLiteral("间隔(帧)：每 N 帧导出一张，默认 1。"),
                                   QStringLiteral("N"), QStringLiteral("1"));
    // No default here: whether it was given at all matters, as it takes the place of -n.
    const QCommandLineOption every_seconds(
        QStringLiteral("every-seconds"),
        QStringLiteral("每隔 S 秒导出一张（S 是大于 0 的数，如 0.5、2、10），代替 -n：\n"
                       "从这一段的第一帧（-a 时视频的第一帧）的时间起，每隔 S 秒一个时间点，\n"
                       "每个时间点导出时间（帧自己的时间，与 {time} 相同）在它上面或之后的\n"
                       "第一帧；几个时间点落在同一个空档里时，空档后的那一帧只导出一张。\n"
                       "{n} 与 -n 相同，按照片数编号：-a 时 1、2、3……，范围导出时从起始帧的\n"
                       "编号接着编（起始帧 60 时 61、62、63……）；{frame} 是帧在视频中的编号。\n"
                       "不能与 1 以外的 -n 同用。如 -a --every-seconds 0.5 每半秒一张。"),
        QStringLiteral("S"));
    const QCommandLineOption keyframes(
        QStringLiteral("keyframes"),
        QStringLiteral("只导出关键帧（解码器标为关键帧的帧），与 -s/-e 或 -a 同用：\n"
                       "照片与 -n 1 导出的这些帧的照片完全相同。{frame} 是关键帧在视频中的\n"
                       "编号；{n} 与 --every-seconds 相同，按照片数编号。\n"
                       "MP4、MOV、MKV、WebM 里的 H.264、HEVC、VP9、AV1 读得快，只解码关键帧；\n"
                       "其他视频（如 AVI）每帧都解码，只导出关键帧。\n"
                       "不能与 1 以外的 -n、--every-seconds 或 --scenes 同用。\n"
                       "如 -a --keyframes -p '{frame:06}'。"));
    // Taken out before Qt parses (take_scenes): here for the help alone.
    const QCommandLineOption scenes(
        QStringLiteral("scenes"),
        QStringLiteral("写作 --scenes 或 --scenes=T：在每个场景的第一帧导出一张，代替 -n。\n"
                       "这一段的第一帧（-a 时视频的第一帧）总是一个场景的开始；此后 FFmpeg\n"
                       "的 scdet 给每帧打一个与前一帧相比的分数（0 到 100），分数达到 T 的帧\n"
                       "开始一个新场景。T 是 0 到 100 的数，默认 10，越小场景越多，0 时每帧\n"
                       "一张。打分从这一段的第一帧重新开始，所以从关键帧读起的范围与从第一帧\n"
                       "读起的照片相同。{n} 按照片数编号，{frame} 是帧在视频中的编号。\n"
                       "照片与 -n 1 时同一帧的照片完全相同。不能与 1 以外的 -n、\n"
                       "--every-seconds 或 --keyframes 同用。\n"
                       "如 -a --scenes=20 -p '{frame:06}'。"));
    const QCommandLineOption skip_similar(
        QStringLiteral("skip-similar"),
        QStringLiteral("跳过相似的帧：选中的帧与上一张导出的照片几乎相同时不导出，如停着的\n"
                       "摄像机拍下的几千帧只留第一张。按 FFmpeg 的 mpdecimate 的规则和默认值\n"
                       "（8×8 的块，hi 768、lo 320、frac 0.33）比较，与上一张照片比，不是与\n"
                       "前一帧比。可与 -n、--every-seconds、--keyframes、--scenes 同用。\n"
                       "这一段（-a 时整个视频）选中的第一帧总是导出，比较从它重新开始，所以\n"
                       "从关键帧读起的范围与从第一帧读起的照片相同。跳过的帧不占 {n} 的编号；\n"
                       "照片与 -n 1 时同一帧的照片完全相同。\n"
                       "如 -a --every-seconds 1 --skip-similar -p '{frame:06}'。"));
    const QCommandLineOption all({QStringLiteral("a"), QStringLiteral("all")},
                                 QStringLiteral("导出所有帧：不看起始和结束时间，只按间隔。"));
    const QCommandLineOption format(
        {QStringLiteral("f"), QStringLiteral("format")},
        QStringLiteral("照片格式：jpg（默认，与窗口相同）或 png（无损，同一帧的 PNG 解码后\n"
                       "就是 JPEG 编码前的画面；文件大得多）。"),
        QStringLiteral("jpg|png"), QStringLiteral("jpg"));
    const QCommandLineOption quality(
        {QStringLiteral("Q"), QStringLiteral("quality")},
        QStringLiteral("JPEG 的质量，1 到 100，越大越清晰、文件越大；不加时与窗口相同\n"
                       "（与 95 相同）。不能与 --format png 同用。"),
        QStringLiteral("1-100"));
    const QCommandLineOption name(
        {QStringLiteral("p"), QStringLiteral("name")},
        QStringLiteral("照片名（不含扩展名），默认 {n}，即 1.jpg、2.jpg……字段：\n"
                       "{n} 编号；{n:06} 编号补零到 6 位（1 到 20 位任选），\n"
                       "按文字排序也不乱；{frame} 帧在视频中的编号，第一帧为 1，\n"
                       "{frame:06} 同样补零（{n} 和 {frame} 至少要有一个）；\n"
                       "如 -p '{video}_{frame:06}'；{video} 视频文件名（不含扩展名）；\n"
                       "{time} 帧在视频中的时间，取整到毫秒，如 00-25-03.433。\n"
                       "含 {video} 时所有视频的照片都直接放进输出文件夹，\n"
                       "两个视频的照片可能同名（不分大小写）时什么都不写。\n"
                       "不能含有 / \\ .. 和 Windows 不允许的字符\n"
                       "< > : \" | ? *，不能以点或空格结尾，\n"
                       "不能是 Windows 的设备名（CON、NUL 等）。"),
        QStringLiteral("PATTERN"), QStringLiteral("{n}"));
    const QCommandLineOption stored_size(
        QStringLiteral("stored-size"),
        QStringLiteral("照片保持视频存储的像素网格，每个像素照原样一个，不按显示形状拉伸，\n"
                       "供要把坐标对到视频像素上的工具用（如 PAL DVD 为 720×576）。"));
    const QCommandLineOption width(
        QStringLiteral("width"),
        QStringLiteral("照片宽 N 像素（1 到 16384；转正后的照片的宽），高按显示形状\n"
                       "（加 --stored-size 时按存储的形状）取整；与 --height 同用时\n"
                       "就是这个大小。如 --width 640 得到 640 宽的缩略图。"),
        QStringLiteral("N"));
    const QCommandLineOption height(
        QStringLiteral("height"),
        QStringLiteral("照片高 N 像素（1 到 16384），宽按形状取整；与 --width 同用时\n"
                       "就是这个大小，如 --width 224 --height 224。"),
        QStringLiteral("N"));
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("只显示每个视频的帧率（取整，与“读帧”相同），\n不导出照片，不需要 -o。"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("每个视频结束时在标准输出写一行 JSON：video、folder、format、status、\n"
                       "photos、chosen（选中要导出的帧，含跳过的损坏帧和相似帧）、\n"
                       "frames_read、damaged_frames（因损坏跳过的帧）、\n"
                       "similar_frames（与上一张照片相似而跳过的帧）、seconds、notice。"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("不显示进度和汇总，只报告失败。"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("同时显示视频库 FFmpeg 自己的错误日志，便于查明视频失败的原因。"));
    // scenes is added too, though its arguments are gone by now, so that the help lists it.
    parser.addOptions({output, start, end, every, every_seconds, keyframes, scenes, skip_similar,
                       all, format, quality, name, stored_size, width, height, rate, json, quiet,
                       verbose});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // This only describes the videos in the help. Qt does not insist on one, so an empty list is
    // refused further down.
    parser.addPositionalArgument(
        QStringLiteral("VIDEO"),
        QStringLiteral("视频文件，一个或多个。Windows 上可用通配符，如 D:\\录像\\*.mp4。"),
        QStringLiteral("VIDEO..."));

    // parse() only reports, where Qt's process() would print and end the program itself. A parse
    // error comes before help: "--help --bogus" is a usage error with status 2.
    if (!parser.parse(arguments)) return usage(parser.errorText());
    // addHelpOption() also adds --help-all but returns only the --help option, so the other is
    // asked for by its name. Both print the same text.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Qt names the program by the path it was started by.
        QString text = parser.helpText();
        const QString started_as = arguments.value(0);
        // Without the test for an empty name, indexOf() would find it at 0 and the program's name
        // would be put in front of the whole text. Only the first occurrence is replaced.
        const qsizetype at = started_as.isEmpty() ? -1 : text.indexOf(started_as);
        if (at >= 0) text.replace(at, started_as.size(), QCoreApplication::applicationName());
        return print(text);
    }
    if (parser.isSet(version)) {
        return print(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                   QCoreApplication::applicationVersion()));
    }

    // Values are taken over as text, defaults included: with no -s, start_time is "00:00:00".
    Command command{
        .videos = expand_wildcards(parser.positionalArguments()),
        .output = parser.value(output),
        .start_time = parser.value(start),
        .end_time = parser.value(end),
        .interval = parser.value(every),
        .all_frames = parser.isSet(all),
        .keyframes = parser.isSet(keyframes),
        .skip_similar = parser.isSet(skip_similar),
        .rate_only = parser.isSet(rate),
        .json = parser.isSet(json),
        .quiet = parser.isSet(quiet),
        .verbose = parser.isSet(verbose),
    };
    // Set only when typed, so that nullopt keeps meaning "not given" to the batch's checks.
    if (parser.isSet(every_seconds)) command.every_seconds = parser.value(every_seconds);
    // Comes from take_scenes, as the parser was not shown the option.
    command.scenes = scenes_typed.threshold;
    // Stands after help and version, which need no video.
    if (command.videos.isEmpty()) return usage(QStringLiteral("没有指定视频。"));
    // Showing the rate writes no photos, so the checks below are skipped and a missing -o is no
    // mistake.
    if (command.rate_only) return run(command);

    // The photos' format, quality and name, before anything else is checked.
    const QString format_text = parser.value(format);
    // Upper and lower case count the same, and "jpeg" is taken for "jpg". For these two nothing is
    // assigned: the encoding keeps its default format, which the quality check below needs to be
    // jpeg.
    if (format_text.compare(u"png", Qt::CaseInsensitive) == 0) {
        command.encoding.format = frame_export::PhotoFormat::png;
    } else if (format_text.compare(u"jpg", Qt::CaseInsensitive) != 0 &&
               format_text.compare(u"jpeg", Qt::CaseInsensitive) != 0) {
        return usage(named(format, format_text) + QStringLiteral("：照片格式只能是 jpg 或 png！"));
    }
    if (parser.isSet(quality)) {
        const QString typed = parser.value(quality);
        // Needs the format settled above. It comes before the number is read, so "-f png -Q abc"
        // is told that PNG has no quality, not that abc is no number.
        if (command.encoding.format != frame_export::PhotoFormat::jpeg) {
            return usage(named(quality, typed) +
                         QStringLiteral("：PNG 是无损的，没有质量可选，--quality 只用于 jpg！"));
        }
        const auto number = frame_export::parse_whole(typed);
        if (!number || *number < 1 || *number > 100) {
            return usage(named(quality, typed) +
                         QStringLiteral("：JPEG 质量必须是 1 到 100 的整数！"));
        }
        command.encoding.quality = static_cast<int>(*number);
    }
    command.size.stored = parser.isSet(stored_size);
    // The tuples hold pointers, so that the loop writes straight into command.size and copies no
    // option.
    for (const auto& [option, side, text] :
         {std::tuple{&width, &command.size.width, QStringLiteral("宽度")},
          std::tuple{&height, &command.size.height, QStringLiteral("高度")}}) {
        // A side that was not typed keeps its default in command.size, so one side may be given
        // without the other.
        if (!parser.isSet(*option)) continue;
        const QString typed = parser.value(*option);
        const std::optional<int> pixels = photo_side(typed);
        if (!pixels) {
            // Both arg() calls belong to the literal after the plus, not to the joined text, so a
            // "%1" in the typed value is not filled in.
            return usage(named(*option, typed) + QStringLiteral("：照片的%1必须是 1 到 %2 的整数！")
                                                     .arg(text)
                                                     .arg(frame_export::largest_photo_side));
        }
        *side = *pixels;
    }
    command.name = parser.value(name);
    frame_export::NameProblem problem;
    // Parsed for the check alone: the command keeps the pattern as typed, and batch_of hands that
    // on.
    if (!frame_export::PhotoName::parse(command.name, &problem)) {
        return usage(named(name, command.name) + u'：' + frame_export::name_problem_text(problem));
    }

    // The batch's own checks, so that a mistake stops the whole batch before
    // anything is written rather than fail every video.
    const auto refusal = frame_export::check_batch(batch_of(command));
    if (!refusal) return run(command);
    // The status is used only for a refusal of the request. For other reasons the refusal's own
    // text is printed without naming an option.
    if (refusal->reason != frame_export::BatchRefusal::request) {
        return usage(frame_export::refusal_text(*refusal));
    }
    using enum frame_export::ExportStatus;
    const QString notice = frame_export::refusal_text(*refusal);
    // A bare --scenes is shown without the 10 the user never typed. Otherwise it is written with
    // "=", the only form that takes a threshold: in "--scenes 20" the 20 is a video. This is built
    // for every status, also when scenes were not given, hence value_or().
    const QString scenes_named =
        scenes_typed.bare ? QStringLiteral("--scenes")
                          : QStringLiteral("--scenes=“%1”").arg(command.scenes.value_or(QString()));
    // Each status is matched to the option whose text caused it; where two options clash,
    // conflict() names both.
    switch (refusal->status) {
        case no_folder:
            // Nothing was typed that could be quoted, so the message names the missing option.
            return usage(QStringLiteral("缺少 -o, --output：%1").arg(notice));
        case bad_interval:
        case zero_interval:
            return usage(named(every, command.interval) + u'：' + notice);
        case bad_seconds:
            return usage(named(every_seconds, command.every_seconds.value_or(QString())) + u'：' +
                         notice);
        case seconds_with_interval:
            return conflict(named(every, command.interval),
                            named(every_seconds, command.every_seconds.value_or(QString())),
                            notice);
        case keyframes_with_interval:
            return conflict(named(every, command.interval), named(keyframes, {}), notice);
        case keyframes_with_seconds:
            return conflict(named(keyframes, {}),
                            named(every_seconds, command.every_seconds.value_or(QString())),
                            notice);
        case keyframes_with_scenes:
            return conflict(named(keyframes, {}), scenes_named, notice);
        case bad_scenes:
            return usage(scenes_named + u'：' + notice);
        case scenes_with_interval:
            return conflict(named(every, command.interval), scenes_named, notice);
        case scenes_with_seconds:
            return conflict(named(every_seconds, command.every_seconds.value_or(QString())),
                            scenes_named, notice);
        case bad_start:
            return usage(named(start, command.start_time) + u'：' + notice);
        case bad_end:
            return usage(named(end, command.end_time) + u'：' + notice);
        default:
            // A status with no option of its own above is still a usage error, with the notice
            // alone.
            return usage(notice);
    }
}

}  // namespace cli

#include "command_line.h"

#include "batch.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace cli {

namespace {

Parsed usage(const QString& problem) {
    return {
        .command = std::nullopt,
        .text = QStringLiteral("frame-export-cli：%1\n运行“frame-export-cli --help”查看用法。\n")
                    .arg(problem),
        .stream = Stream::err,
        .status = usage_error};
}

Parsed print(const QString& text) {
    return {.command = std::nullopt, .text = text, .stream = Stream::out, .status = all_completed};
}

Parsed run(const Command& command) {
    return {.command = command, .text = {}, .stream = Stream::out, .status = all_completed};
}

QString named(const QCommandLineOption& option, const QString& value) {
    const QStringList names = option.names();
    return QStringLiteral("-%1, --%2 “%3”").arg(names.first(), names.last(), value);
}

}  // namespace

frame_export::Batch batch_of(const Command& command) {
    return {
        .videos = command.videos,
        .form = {.video_path = {},
                 .out_path = command.output,
                 .is_all_frame = command.all_frames,
                 .interval = command.interval,
                 .start_time = command.start_time,
                 .end_time = command.end_time},
        .output = frame_export::OutputFolder::made_if_missing,
    };
}

Parsed parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "从视频中导出照片：把选中的帧按编号（1.jpg、2.jpg……）保存为 JPEG，\n"
        "编号和照片与窗口程序“导出视频照片”的完全相同。\n"
        "起始时间在 10 秒以后时，能核对之处从该段前面的关键帧读起，否则从第一帧读起；\n"
        "两种读法得到的编号和照片相同。\n"
        "一个视频时照片放进输出文件夹；多个视频时，每个视频的照片放进输出文件夹下\n"
        "以视频文件名命名的文件夹（如 照片/a.mp4/1.jpg）。\n"
        "进度和失败写到标准错误，--json 的结果写到标准输出。\n"
        "退出状态：0 全部完成，1 有视频失败，2 命令行有误；被 Ctrl+C 等中断时，\n"
        "Linux 上以该信号结束（shell 里 130、143、129），Windows 上为 130。\n"
        "再按一次 Ctrl+C 立即结束。"));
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
    const QCommandLineOption all({QStringLiteral("a"), QStringLiteral("all")},
                                 QStringLiteral("导出所有帧：不看起始和结束时间，只按间隔。"));
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("只显示每个视频的帧率（取整，与“读帧”相同），不导出照片。"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("每个视频结束时在标准输出写一行 JSON：video、folder、status、photos、\n"
                       "frames_read、seconds、notice。"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("不显示进度和汇总，只报告失败。"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("同时显示视频库（FFmpeg、OpenCV）自己的日志，便于查明视频失败的原因。"));
    parser.addOptions({output, start, end, every, all, rate, json, quiet, verbose});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("VIDEO"),
        QStringLiteral("视频文件，一个或多个。Windows 上可用通配符，如 D:\\录像\\*.mp4。"),
        QStringLiteral("VIDEO..."));

    if (!parser.parse(arguments)) return usage(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Qt names the program by the path it was started by.
        QString text = parser.helpText();
        const QString started_as = arguments.value(0);
        const qsizetype at = started_as.isEmpty() ? -1 : text.indexOf(started_as);
        if (at >= 0) text.replace(at, started_as.size(), QCoreApplication::applicationName());
        return print(text);
    }
    if (parser.isSet(version)) {
        return print(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                   QCoreApplication::applicationVersion()));
    }

    Command command{
        .videos = expand_wildcards(parser.positionalArguments()),
        .output = parser.value(output),
        .start_time = parser.value(start),
        .end_time = parser.value(end),
        .interval = parser.value(every),
        .all_frames = parser.isSet(all),
        .rate_only = parser.isSet(rate),
        .json = parser.isSet(json),
        .quiet = parser.isSet(quiet),
        .verbose = parser.isSet(verbose),
    };
    if (command.videos.isEmpty()) return usage(QStringLiteral("没有指定视频。"));
    if (command.rate_only) return run(command);

    // The batch's own checks, so that a mistake stops the whole batch before
    // anything is written rather than fail every video.
    const auto refusal = frame_export::check_batch(batch_of(command));
    if (!refusal) return run(command);
    if (refusal->reason != frame_export::BatchRefusal::request) {
        return usage(frame_export::refusal_text(*refusal));
    }
    using enum frame_export::ExportStatus;
    const QString notice = frame_export::refusal_text(*refusal);
    switch (refusal->status) {
        case no_folder:
            return usage(QStringLiteral("缺少 -o, --output：%1").arg(notice));
        case bad_interval:
        case zero_interval:
            return usage(named(every, command.interval) + u'：' + notice);
        case bad_start:
            return usage(named(start, command.start_time) + u'：' + notice);
        case bad_end:
            return usage(named(end, command.end_time) + u'：' + notice);
        default:
            return usage(notice);
    }
}

}  // namespace cli

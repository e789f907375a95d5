#include "CommandLine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace kr572 {

namespace {

constexpr int UsageError = 2;

enum class Request { Run, Help, HelpAll, Version, Refused };

class Options {
public:
    Options() : help_(addDescribed(parser_)), version_(parser_.addVersionOption()) {}

    Request parse(const QStringList& arguments)
    {
        if (!parser_.parse(arguments)) {
            refusal_ = parser_.errorText();
            return Request::Refused;
        }
        // As before --help-all existed: help wins over version, and either over a stray argument.
        if (parser_.isSet(help_))
            return Request::Help;
        if (parser_.isSet(QStringLiteral("help-all")))
            return Request::HelpAll;
        if (parser_.isSet(version_))
            return Request::Version;
        if (!parser_.positionalArguments().isEmpty()) {
            refusal_ = QStringLiteral("unexpected argument '%1'").arg(parser_.positionalArguments().constFirst());
            return Request::Refused;
        }
        return Request::Run;
    }

    QString refusal() const { return refusal_; }

    // Help and HelpAll need an application object: its first argument is the usage line's program, and its
    // kind decides which of Qt's options the full help lists.
    int answer(Request request, const QStringList& arguments)
    {
        switch (request) {
        case Request::Help:
            std::fputs(qPrintable(parser_.helpText()), stdout);
            return 0;
        case Request::HelpAll:
            // Qt prints its own options only on its way out, and only when asked for this option alone.
            parser_.process(QStringList{arguments.value(0), QStringLiteral("--help-all")});
            return 0;
        case Request::Version:
            std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                        qPrintable(QCoreApplication::applicationVersion()));
            return 0;
        case Request::Refused:
            std::fprintf(stderr, "kr572-panel: %s\nTry 'kr572-panel --help'.\n", qPrintable(refusal_));
            return UsageError;
        case Request::Run:
            break;
        }
        return 0;
    }

private:
    static QCommandLineOption addDescribed(QCommandLineParser& parser)
    {
        parser.setApplicationDescription(QStringLiteral("Control panel of the KR-572 Master Clock."));
        return parser.addHelpOption();
    }

    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
    QString refusal_;
};

} // namespace

QStringList argumentList(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

std::optional<int> answerWithoutDisplay(const QStringList& arguments)
{
    Options options;
    const Request request = options.parse(arguments);
    // A refusal may be an option of Qt's, which only the application object knows.
    if (request == Request::Run || request == Request::Refused)
        return std::nullopt;

    // The program's name rather than its path, so that the help reads the same from every build folder.
    char name[] = "kr572-panel";
    if (request == Request::HelpAll) {
        // Qt lists the options of a GUI application; the minimal platform ships with Qt and needs no display.
        char platformOption[] = "-platform";
        char minimal[] = "minimal";
        char* argv[] = {name, platformOption, minimal, nullptr};
        int argc = 3;
        QApplication app(argc, argv);
        return options.answer(request, app.arguments());
    }
    char* argv[] = {name, nullptr};
    int argc = 1;
    QCoreApplication app(argc, argv);
    return options.answer(request, app.arguments());
}

std::optional<int> answerCommandLine(const QStringList& arguments)
{
    Options options;
    const Request request = options.parse(arguments);
    if (request == Request::Run)
        return std::nullopt;
    return options.answer(request, arguments);
}

} // namespace kr572

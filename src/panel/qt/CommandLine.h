#pragma once

#include <QStringList>

#include <optional>

namespace kr572 {

// kr572-panel's own options: --help, --help-all and --version. Qt takes its own (-platform, -display, -style ...)
// out of the arguments when the application object is made; what is left then is the panel's to refuse.

// Before the application object, so that no display is needed: answers --help, --help-all and --version alone,
// returning the exit status. Nothing when the panel is to start, or when the arguments hold an option that may
// be Qt's: answerCommandLine() decides on those.
std::optional<int> answerWithoutDisplay(const QStringList& arguments);

// After the application object: refuses a stray argument or an unknown option (status 2), or answers the
// options as above; nothing when the panel is to start.
std::optional<int> answerCommandLine(const QStringList& arguments);

// argv as the arguments Qt reads.
QStringList argumentList(int argc, char* argv[]);

} // namespace kr572

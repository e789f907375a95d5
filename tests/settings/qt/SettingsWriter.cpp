// kr572-settings-writer FILE: writes the next version of the kill test into FILE through QtSettingsStore, as fast
// as it can, for ever, and prints "ready" once and then each version's number once its write has returned.
#include "WriteVersions.h"

#include "common/Failure.h"
#include "settings/qt/QtSettingsStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

void say(const std::string& line)
{
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kr572-settings-writer FILE\n");
        return 2;
    }
    kr572::QtSettingsStore store(QString::fromLocal8Bit(argv[1]));
    try {
        long n = kr572::test::versionNumber(store.ReadSetting("572set32", "Startup", kr572::test::VersionKey, ""));
        say("ready");
        for (;;) {
            ++n;
            store.WriteSetting("572set32", "Startup", kr572::test::VersionKey, kr572::test::versionText(n));
            say(std::to_string(n));
        }
    } catch (const kr572::Failure& failure) {
        std::fprintf(stderr, "kr572-settings-writer: %s\n", failure.what());
        return 1;
    }
}

// Writes a picture of the panel showing a received dated record, for the documentation; with --stale, as it
// looks once records have stopped coming.
#include "panel/qt/MainWindow.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QStringList args = app.arguments().mid(1);
    const bool stale = args.removeAll(QStringLiteral("--stale")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kr572-panel-shot [--stale] OUTPUT.png\n");
        return 2;
    }
    kr572::MainWindow window;
    window.setCommSelIndex(0);
    window.setText(kr572::TextField::UpdateVal, "10");
    window.setTimedis("12/31/2099     23:59:59");
    if (stale)
        window.setTimedisLinkState(false, "No record from the clock since 23:59:59");
    window.show();
    QApplication::processEvents();
    const QPixmap shot = window.grab();
    if (!shot.save(args.at(0))) {
        std::fprintf(stderr, "kr572-panel-shot: cannot write %s\n", qPrintable(args.at(0)));
        return 1;
    }
    return 0;
}

// Writes a picture of the panel showing a received dated record, for the documentation.
#include "panel/qt/MainWindow.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: kr572-panel-shot OUTPUT.png\n");
        return 2;
    }
    kr572::MainWindow window;
    window.setCommSelIndex(0);
    window.setText(kr572::TextField::UpdateVal, "10");
    window.setTimedis("12/31/2099     23:59:59");
    window.show();
    QApplication::processEvents();
    const QPixmap shot = window.grab();
    if (!shot.save(app.arguments().at(1))) {
        std::fprintf(stderr, "kr572-panel-shot: cannot write %s\n", qPrintable(app.arguments().at(1)));
        return 1;
    }
    return 0;
}

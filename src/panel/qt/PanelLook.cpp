#include "PanelLook.h"

#include <QStringList>

namespace kr572::look {

namespace {

QFont sans(qreal points)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

} // namespace

QFont panelFont()
{
    return sans(8.25);
}

QFont buttonFont()
{
    return sans(8.25);
}

QFont displayFont()
{
    return sans(9.75);
}

QIcon panelIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/kr572/icon-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/kr572/icon-16.png"), QSize(16, 16));
    return icon;
}

QPixmap image1()
{
    return QPixmap(QStringLiteral(":/kr572/image1.png"));
}

} // namespace kr572::look

/*
 * Builds the panel's bold sans fonts from a family list that puts faces with Arial's metrics
 * first. fittedFont shrinks a caption's font when the resolved face lacks those metrics: it checks
 * hasDesignMetrics, then lowers the size a quarter point at a time through fits(). fits() tests
 * the bounding box, the line count and the width of each word. The icon and picture load from Qt
 * resources.
 */
#include "PanelLook.h"

#include <QFontInfo>
#include <QFontMetrics>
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

bool fits(const QFont& font, const QString& text, const QRect& room, int flags, int lines)
{
    const QFontMetrics metrics(font);
    const QRect needed = metrics.boundingRect(room, flags, text);
    if (needed.width() > room.width() || needed.height() > room.height())
        return false;
    // n lines stand n heights and n - 1 leadings tall.
    const int taken = (needed.height() + metrics.leading()) / metrics.lineSpacing();
    if (taken > lines)
        return false;
    // Each word alone must also fit the width, so no size that would split a word is accepted.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
        if (metrics.horizontalAdvance(word) > room.width())
            return false;
    return true;
}

// Below this a caption is no longer legible at 96 dots per inch; the design's own size is 8.25.
constexpr qreal SmallestPoints = 6.0;
constexpr qreal PointStep = 0.25;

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

bool hasDesignMetrics(const QFont& font)
{
    const QString family = QFontInfo(font).family();
    return family == u"Liberation Sans" || family == u"Arimo" || family == u"Arial";
}

QFont fittedFont(const QFont& font, const QString& text, const QRect& room, int flags, int lines)
{
    // A font sized in pixels reports a point size of -1; it is returned as it is, since there is
    // no point size to step down.
    if (font.pointSizeF() <= 0 || hasDesignMetrics(font) || fits(font, text, room, flags, lines))
        return font;
    QFont smaller = font;
    // From 8.25 the sizes tried are 8.0, 7.75 and so on down to 6.0, nine in all.
    for (qreal points = font.pointSizeF() - PointStep; points >= SmallestPoints; points -= PointStep) {
        smaller.setPointSizeF(points);
        if (fits(smaller, text, room, flags, lines))
            return smaller;
    }
    // When no size fits, this is the last size tried, 6.0. If the font starts below 6.25, the loop
    // never runs and this is an unchanged copy.
    return smaller;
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

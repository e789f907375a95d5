#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

namespace kr572 {

// The panel's fonts, colours and artwork. "MS Sans Serif" and "Arial" are not found on Linux; Liberation Sans,
// or else Arimo, keeps Arial's metrics, so the captions fill their controls as the design has them.
namespace look {

QFont panelFont();   // "MS Sans Serif" 8.25 point bold
QFont buttonFont();  // "Arial" 8.25 point bold
QFont displayFont(); // "MS Sans Serif" 9.75 point bold, for Timedis

// Whether the font resolves to a face with Arial's metrics, the one the controls' fixed sizes were made for.
bool hasDesignMetrics(const QFont& font);

// `font` itself when it has the design's metrics or `text` already fits; otherwise the largest smaller size of it
// in which `text`, drawn with `flags`, fits `room` in at most `lines` lines without breaking a word. The
// controls' sizes are fixed, so a fallback face too wide for them shrinks the caption instead of clipping it.
QFont fittedFont(const QFont& font, const QString& text, const QRect& room, int flags, int lines);

inline const QColor PanelGrey{192, 192, 192};
inline const QColor Green{0, 255, 0};
inline const QColor Magenta{255, 0, 255};
inline const QColor Yellow{255, 255, 0};
inline const QColor Cyan{0, 255, 255};
inline const QColor Black{0, 0, 0};
// The display's text while no record comes: dim beside Yellow, yet above 4.5:1 against Black, so it still reads.
inline const QColor StaleGrey{128, 128, 128};

QIcon panelIcon();     // 32 x 32 and 16 x 16
QPixmap image1();      // 80 x 60

} // namespace look
} // namespace kr572

#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

namespace kr572 {

// The panel's fonts, colours and artwork. "MS Sans Serif" and "Arial" are not found on Linux; Liberation Sans
// keeps Arial's metrics, so the captions fill their controls as the design has them.
namespace look {

QFont panelFont();   // "MS Sans Serif" 8.25 point bold
QFont buttonFont();  // "Arial" 8.25 point bold
QFont displayFont(); // "MS Sans Serif" 9.75 point bold, for Timedis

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

// Every caption of the panel inside its control, whatever face fontconfig resolves the panel's fonts to. CTest
// runs this with the fonts installed and with a fontconfig file of its own that offers DejaVu alone (the face
// Debian falls back to without Liberation Sans), each at 96 and 144 dots per inch.
#include "panel/qt/ColourButton.h"
#include "panel/qt/MainWindow.h"
#include "panel/qt/PanelCheckBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTextLayout>

#include <memory>

using namespace kr572;

namespace {

// Where a control draws its caption, and how.
struct Room {
    QRect rect;
    bool wraps = false;
};

Room roomOf(const QWidget* w)
{
    if (const auto* b = qobject_cast<const ColourButton*>(w))
        return {b->captionRect(), true};
    if (const auto* c = qobject_cast<const PanelCheckBox*>(w))
        return {c->captionRect()};
    if (const auto* r = qobject_cast<const QRadioButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(r);
        option.text = r->text();
        return {r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r)};
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(g);
        option.text = g->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        return {label.intersected(g->rect())};
    }
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(c);
        return {c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c)};
    }
    return {static_cast<const QLabel*>(w)->contentsRect()};
}

QStringList captionsOf(const QWidget* w)
{
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return {b->text()};
    if (const auto* g = qobject_cast<const QGroupBox*>(w))
        return {g->title()};
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        return items;
    }
    return {static_cast<const QLabel*>(w)->text()};
}

// The caption laid out as the control lays it out: its lines, the widest of them, their height.
struct Laid {
    int lines = 0;
    qreal width = 0;
    qreal height = 0;
};

Laid layOut(const QString& text, const QFont& font, const Room& room)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(room.wraps ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(option);
    Laid laid;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Unwrapped, a line takes the whole caption whatever its width.
        line.setLineWidth(room.wraps ? room.rect.width() : 1e6);
        ++laid.lines;
        laid.width = std::max(laid.width, line.naturalTextWidth());
        laid.height += line.height();
    }
    layout.endLayout();
    return laid;
}

QString misfit(const QString& text, const QFont& font, const Room& room, int lines)
{
    const Laid laid = layOut(text, font, room);
    if (laid.width <= room.rect.width() && laid.height <= room.rect.height() && laid.lines <= lines)
        return {};
    return QStringLiteral("\"%1\" in %2 %3pt takes %4 line(s), %5 x %6, in %7 x %8 (at most %9 line(s))")
        .arg(text, QFontInfo(font).family())
        .arg(font.pointSizeF())
        .arg(laid.lines)
        .arg(laid.width)
        .arg(laid.height)
        .arg(room.rect.width())
        .arg(room.rect.height())
        .arg(lines);
}

bool hasArialMetrics(const QFont& font)
{
    const QString family = QFontInfo(font).family();
    return family == u"Liberation Sans" || family == u"Arimo" || family == u"Arial";
}

} // namespace

class CaptionFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theRunIsTheOneAskedFor();
    void captionFitsItsControl_data();
    void captionFitsItsControl();
    void captionShrinksOnlyWhenItWouldNotFit_data() { captionFitsItsControl_data(); }
    void captionShrinksOnlyWhenItWouldNotFit();

private:
    QWidget* control(const QString& name) const
    {
        QWidget* w = window_->findChild<QWidget*>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }

    // The screen's resolution in device pixels: Qt scales logical pixels by the device pixel ratio.
    qreal dotsPerInch() const { return window_->logicalDpiY() * window_->devicePixelRatioF(); }

    std::unique_ptr<MainWindow> window_;
};

void CaptionFitTest::initTestCase()
{
    const QString onlyFonts = qEnvironmentVariable("KR572_ONLY_FONTS");
    if (!onlyFonts.isEmpty() && !QDir(onlyFonts).exists())
        QSKIP(qPrintable(onlyFonts + " is missing (Debian package fonts-dejavu-core)"));
    window_ = std::make_unique<MainWindow>();
    window_->setCommSelIndex(0);
    window_->setTimedis("12/31/2099     23:59:59");
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    qInfo("%s at %g dots per inch", qPrintable(QFontInfo(window_->font()).family()), dotsPerInch());
}

// Without this a run would prove nothing: the private font configuration and the resolution asked for must
// really be the ones in use.
void CaptionFitTest::theRunIsTheOneAskedFor()
{
    const QString family = qEnvironmentVariable("KR572_EXPECT_FAMILY");
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    if (family.isEmpty() && dpi == 0)
        QSKIP("the installed fonts at the screen's own resolution");
    if (!family.isEmpty())
        for (const char* name : {"Label8", "Advance", "Timedis", "DFMode", "Frame1"})
            QCOMPARE(QFontInfo(control(QString::fromLatin1(name))->font()).family(), family);
    if (dpi != 0)
        QCOMPARE(qRound(dotsPerInch()), dpi);
}

void CaptionFitTest::captionFitsItsControl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lines");     // as many as the caption takes in the design's face
    QTest::addColumn<qreal>("points");  // the design's size

    const struct {
        const char* name;
        int lines;
        qreal points;
    } rows[] = {
        {"Timedis", 1, 9.75},        {"Label8", 1, 8.25},         {"Label9", 1, 8.25},
        {"Label2", 1, 8.25},         {"Label7", 1, 8.25},         {"CommSel", 1, 8.25},
        {"UpdateEnable", 1, 8.25},   {"DSTMode", 1, 8.25},        {"HRMode", 1, 8.25},
        {"DFMode", 1, 8.25},         {"NDFMode", 1, 8.25},        {"Mode30", 1, 8.25},
        {"EBUMode", 1, 8.25},        {"Frame1", 1, 8.25},         {"Frame2", 1, 8.25},
        {"Frame3", 1, 8.25},         {"Advance", 2, 8.25},        {"Retard", 2, 8.25},
        {"HRUp", 2, 8.25},           {"HRDown", 2, 8.25},         {"Hide", 1, 8.25},
        {"RestoreJumpers", 2, 8.25}, {"SendButton", 1, 8.25},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.lines << row.points;
}

void CaptionFitTest::captionFitsItsControl()
{
    QFETCH(QString, name);
    QFETCH(int, lines);
    const QWidget* w = control(name);
    const Room room = roomOf(w);
    QStringList misfits;
    for (const QString& caption : captionsOf(w))
        if (const QString why = misfit(caption, w->font(), room, lines); !why.isEmpty())
            misfits << why;
    QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(u'\n')));
}

// The design's face is never shrunk, and a fallback face only where the design's size would not fit.
void CaptionFitTest::captionShrinksOnlyWhenItWouldNotFit()
{
    QFETCH(QString, name);
    QFETCH(int, lines);
    QFETCH(qreal, points);
    const QWidget* w = control(name);
    QFont design = w->font();
    design.setPointSizeF(points);
    const Room room = roomOf(w);
    bool fitsAtDesignSize = true;
    for (const QString& caption : captionsOf(w))
        fitsAtDesignSize = fitsAtDesignSize && misfit(caption, design, room, lines).isEmpty();
    if (fitsAtDesignSize || hasArialMetrics(w->font())) {
        QCOMPARE(w->font().pointSizeF(), points);
    } else {
        QVERIFY2(w->font().pointSizeF() < points, "a caption that would not fit is shrunk");
        qInfo("%s: %gpt", qPrintable(name), w->font().pointSizeF());
    }
}

QTEST_MAIN(CaptionFitTest)
#include "CaptionFitTest.moc"

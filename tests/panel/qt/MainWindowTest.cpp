/*
 * Drives the Qt main window through its public setters and getters, and through synthetic key,
 * mouse, wheel, drop, input-method and help events, then checks its text, selection, signal
 * counts, focus and drawn pixels. Before each slot, init builds, shows and waits on a fresh
 * window; afterwards, cleanup destroys it and empties the clipboard, so no test inherits another's
 * state. Helpers in the anonymous namespaces turn a compact key notation into events, measure
 * drawn colours for contrast, and fold the window's twelve signal counts into one digit string, so
 * that one comparison checks them all. Each data-driven slot pairs a _data table with a body that
 * fetches its columns by name.
 */
#include "common/Failure.h"
#include "panel/qt/ColourButton.h"
#include "panel/qt/MainWindow.h"
#include "panel/qt/PanelCheckBox.h"
#include "panel/qt/PanelLook.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace kr572;

namespace {

// Plays a typed sequence into a widget: characters as they stand, and {Name} for a key that is no character.
void play(QWidget* target, const QString& sequence)
{
    // One entry of the brace notation: the name written between the braces, the key sent, and the
    // modifiers held while it is sent.
    struct Special {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Names are matched exactly and case-sensitively. A name found here, or one that starts with
    // KP or U+, is the only kind that play accepts.
    static const Special specials[] = {
        {"BS", Qt::Key_Backspace, Qt::NoModifier},  {"^BS", Qt::Key_Backspace, Qt::ControlModifier},
        {"Del", Qt::Key_Delete, Qt::NoModifier},    {"Left", Qt::Key_Left, Qt::NoModifier},
        {"Right", Qt::Key_Right, Qt::NoModifier},   {"Home", Qt::Key_Home, Qt::NoModifier},
        {"End", Qt::Key_End, Qt::NoModifier},       {"Esc", Qt::Key_Escape, Qt::NoModifier},
        {"Enter", Qt::Key_Return, Qt::NoModifier},  {"^C", Qt::Key_C, Qt::ControlModifier},
        {"^X", Qt::Key_X, Qt::ControlModifier},     {"^V", Qt::Key_V, Qt::ControlModifier},
        {"^Z", Qt::Key_Z, Qt::ControlModifier},     {"^A", Qt::Key_A, Qt::ControlModifier},
        {"S-Ins", Qt::Key_Insert, Qt::ShiftModifier}, {"S-Home", Qt::Key_Home, Qt::ShiftModifier},
        {"A-x", Qt::Key_X, Qt::AltModifier},        {"Paste", Qt::Key_Paste, Qt::NoModifier},
    };
    // Reads the sequence left to right. After a brace name, i is set to its closing brace so that
    // the loop's ++i resumes just past it; "12{BS}" sends '1', '2', then Backspace.
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        if (sequence[i] != u'{') {
            // A plain character becomes a key click of that Latin-1 character. Characters beyond
            // Latin-1 are written in the U+ form instead.
            QTest::keyClick(target, sequence[i].toLatin1());
            continue;
        }
        const qsizetype end = sequence.indexOf(u'}', i);
        // The name is the text between the braces; "{S-Home}" gives "S-Home".
        const QString name = sequence.mid(i + 1, end - i - 1);
        i = end;
        if (name.startsWith(u"KP")) {
            // "{KP5}" becomes Key_0 + 5, which is Key_5, sent with the keypad modifier. This
            // relies on Qt's digit key codes running consecutively.
            QTest::keyClick(target, static_cast<Qt::Key>(Qt::Key_0 + name.mid(2).toInt()), Qt::KeypadModifier);
            continue;
        }
        if (name.startsWith(u"U+")) {
            // A character no key of the test's layout makes, as an input method-free keyboard would send it.
            const QString text(QChar(name.mid(2).toUShort(nullptr, 16)));
            // The event carries text but no real key code, so the field can judge it only by its
            // character.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(target, &press);
            continue;
        }
        bool found = false;
        // The loop does not stop at a match, but it still sends just one event, since each name
        // appears once in the table.
        for (const Special& s : specials) {
            if (name != QLatin1String(s.name))
                continue;
            found = true;
            if (s.key == Qt::Key_Paste) {
                // QTest has no text for this key; the keyboard sends none either.
                QKeyEvent press(QEvent::KeyPress, s.key, s.modifiers);
                QApplication::sendEvent(target, &press);
            } else {
                QTest::keyClick(target, s.key, s.modifiers);
            }
        }
        // An unknown name records a failure and returns from play, so the rest of the sequence is
        // not sent.
        QVERIFY2(found, qPrintable(name));
    }
}

// WCAG 2's relative luminance and contrast ratio; 4.5:1 is its floor for text of this size.
double luminance(const QColor& c)
{
    // Converts an 8-bit channel to linear light: a straight scale below the 0.03928 knee and a 2.4
    // power curve above it. 0 maps to 0.0 and 255 maps to 1.0.
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so white gives 1.0 and black gives 0.0.
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance goes over the darker, each plus 0.05, so the ratio runs from 1 for
    // equal colours to 21 for white on black (1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The display as drawn: the ground inside its frame, and the brightest pixel of its caption.
struct Ink {
    // Taken from the single pixel at the top-left corner of the measured rectangle.
    QColor ground;
    // The pixel of highest luminance inside the rectangle, so this measures a caption drawn
    // lighter than its ground.
    QColor text;
};

// Grabs the widget as rendered, scales the logical rectangle to device pixels and scans each pixel
// in it, keeping the brightest as the text colour.
Ink inkOf(QWidget* display, const QRect& inside)
{
    const QImage image = display->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // The rectangle is scaled by the device pixel ratio; at ratio 2, a 10x4 logical area at (3,3)
    // covers 20x8 pixels starting at (6,6).
    const QRect pixels(inside.topLeft() * ratio, inside.size() * ratio);
    // Both colours start at the corner pixel. If nothing brighter turns up, text equals ground and
    // their contrast is 1.
    Ink ink{image.pixelColor(pixels.topLeft()), image.pixelColor(pixels.topLeft())};
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (const QColor c = image.pixelColor(x, y); luminance(c) > luminance(ink.text))
                ink.text = c;
    return ink;
}

} // namespace

// QTest runs the private slots in order, calling init before and cleanup after each one, and runs
// each data-driven slot once per row of its _data table.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyFilter_data();
    void keyFilter();
    void escapeClearsOnlyItsOwnField();
    void pasteOfAnyKindIsRefused();
    void limitsBindTypingOnly_data();
    void limitsBindTypingOnly();
    void optionGroupIsExclusiveAndCanBeEmpty();
    void checkBoxClicksToggleBetweenClearAndChecked_data();
    void checkBoxClicksToggleBetweenClearAndChecked();
    void checkBoxRefusesValuesBeyondGrey();
    void programmaticChangesRaiseNoEvents();
    void userActionsRaiseTheirEvents();
    void commSelPickOfTheSameEntryIsAClick();
    void commSelWheelTurnsOnlyTheFocusedList_data();
    void commSelWheelTurnsOnlyTheFocusedList();
    void tabOrderCyclesWithTheGroupAsOneStop();
    void fontsResolveToTheSubstitute();
    void everyCaptionIsFullyVisible();
    void displayShowsWhetherRecordsCome_data();
    void displayShowsWhetherRecordsCome();
    void displayToolTipShownIsReported();

private:
    // Finds a descendant of the window by object name and type. A missing name, or one whose
    // widget is not a T, ends the whole run through qFatal rather than failing a single test.
    template <typename T>
    T* control(const char* name)
    {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    // Owned here so that cleanup can destroy each slot's window before the next init builds
    // another.
    std::unique_ptr<MainWindow> window_;
};

void MainWindowTest::init()
{
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // Waiting for exposure means that grabs, focus changes and popups in the slots act on a mapped
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void MainWindowTest::cleanup()
{
    window_.reset();
    // Without this, text a paste test left on the clipboard would stay there for the following
    // slots.
    QApplication::clipboard()->clear();
}

void MainWindowTest::keyFilter_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    // Each row gives a field's object name, keys in play's notation, and the text expected
    // afterwards. In the first row, '1' and '2' pass while 'a', ':' and the space are refused,
    // leaving "12".
    QTest::newRow("digit, letter, colon, digit, space keep the digits") << "TimeSet" << "1a:2 " << "12";
    QTest::newRow("punctuation and signs refused") << "DateSet" << "-+.,/;12" << "12";
    QTest::newRow("backspace deletes before the cursor") << "TimeSet" << "123{BS}" << "12";
    // After "1234", two Lefts put the cursor between 2 and 3, and Backspace removes the 2, giving
    // "134".
    QTest::newRow("backspace in the middle") << "DateSet" << "1234{Left}{Left}{BS}" << "134";
    QTest::newRow("ctrl+backspace is a character, refused") << "TimeSet" << "12{^BS}" << "12";
    QTest::newRow("delete removes after the cursor") << "TimeSet" << "1234{Home}{Del}" << "234";
    // "12", then Home and 9 give "912"; End and 8 give "9128"; Left and 7 give "91278".
    QTest::newRow("home, end and arrows move the insertion point") << "DateSet" << "12{Home}9{End}8{Left}7"
                                                                   << "91278";
    QTest::newRow("a seventh digit is refused") << "TimeSet" << "1234567" << "123456";
    // Shift+Home selects all six digits, so the 9 replaces them instead of being refused as a
    // seventh digit.
    QTest::newRow("a full field takes a digit over a selection") << "DateSet" << "123456{S-Home}9" << "9";
    QTest::newRow("escape empties the field, typing goes on") << "TimeSet" << "12{Esc}34" << "34";
    QTest::newRow("carriage return refused") << "DateSet" << "1{Enter}2" << "12";
    QTest::newRow("copy and cut codes refused") << "TimeSet" << "12{^A}{^C}{^X}" << "12";
    // Undo after Escape brings nothing back, so the cleared field stays empty.
    QTest::newRow("undo code refused after escape") << "TimeSet" << "12{Esc}{^Z}" << "";
    QTest::newRow("alt with a letter refused") << "DateSet" << "{A-x}1" << "1";
    QTest::newRow("keypad digits pass") << "TimeSet" << "{KP5}{KP0}" << "50";
    QTest::newRow("digits of other scripts refused") << "DateSet" << "{U+0663}{U+FF11}4" << "4";
    QTest::newRow("latin-1 letters refused") << "TimeSet" << "{U+00E9}{U+00B2}7" << "7";
}

void MainWindowTest::keyFilter()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // Puts accepted digits on the clipboard, so any paste let through by a refused key combination
    // would show up in the text.
    QApplication::clipboard()->setText(QStringLiteral("99"));
    auto* edit = control<QLineEdit>(qPrintable(field));
    edit->setFocus();
    play(edit, typed);
    QCOMPARE(edit->text(), expected);
}

void MainWindowTest::escapeClearsOnlyItsOwnField()
{
    auto* timeSet = control<QLineEdit>("TimeSet");
    auto* dateSet = control<QLineEdit>("DateSet");
    // play sends the events straight to each field, so both fields fill up without moving the
    // focus.
    play(timeSet, QStringLiteral("123"));
    play(dateSet, QStringLiteral("456"));

    play(dateSet, QStringLiteral("{Esc}"));
    QCOMPARE(dateSet->text(), QString());
    QCOMPARE(timeSet->text(), QStringLiteral("123"));

    play(dateSet, QStringLiteral("78"));
    play(timeSet, QStringLiteral("{Esc}"));
    QCOMPARE(timeSet->text(), QString());
    QCOMPARE(dateSet->text(), QStringLiteral("78"));
}

void MainWindowTest::pasteOfAnyKindIsRefused()
{
    for (const char* name : {"TimeSet", "DateSet"}) {
        auto* edit = control<QLineEdit>(name);
        edit->setFocus();
        play(edit, QStringLiteral("12"));
        QApplication::clipboard()->setText(QStringLiteral("ab:99"));
        // Only platforms with a selection clipboard get this, which lets the middle click below
        // try a real selection paste.
        if (QApplication::clipboard()->supportsSelection())
            QApplication::clipboard()->setText(QStringLiteral("cd:88"), QClipboard::Selection);

        // Three routes to paste: Ctrl+V, Shift+Insert and the dedicated Paste key.
        play(edit, QStringLiteral("{^V}{S-Ins}{Paste}"));
        QCOMPARE(edit->text(), QStringLiteral("12"));

        // On systems with a selection clipboard, a middle click would paste the selection.
        QTest::mouseClick(edit, Qt::MiddleButton, Qt::NoModifier, edit->rect().center());
        QCOMPARE(edit->text(), QStringLiteral("12"));

        QCOMPARE(edit->contextMenuPolicy(), Qt::NoContextMenu);
        // Beyond the policy check, a context-menu event delivered directly must still open no
        // popup.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, edit->rect().center(), edit->mapToGlobal(edit->rect().center()));
        QApplication::sendEvent(edit, &menu);
        QVERIFY2(!QApplication::activePopupWidget(), "a context menu would offer Paste");

        // A drop and an input method's commit, delivered straight to the field, change nothing either.
        QMimeData mime;
        mime.setText(QStringLiteral("77"));
        QDropEvent drop(QPointF(edit->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &drop);
        // The drop must be refused outright, not just left without effect on the text.
        QVERIFY(!drop.isAccepted());
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("xy66"));
        QApplication::sendEvent(edit, &commit);
        QCOMPARE(edit->text(), QStringLiteral("12"));
        // With input methods disabled on the field, no composed text can arrive through that
        // route.
        QVERIFY(!edit->testAttribute(Qt::WA_InputMethodEnabled));
    }
}

void MainWindowTest::limitsBindTypingOnly_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("programText");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    // programText is set through the window before any typing; the typed keys then go in with the
    // cursor at the end.
    QTest::newRow("UpdateVal takes four typed characters") << "UpdateVal" << "" << "12345" << "1234";
    QTest::newRow("UpdateVal has no key filter") << "UpdateVal" << "" << "a:-5" << "a:-5";
    QTest::newRow("a stored period of five characters stays whole") << "UpdateVal" << "00010" << "" << "00010";
    QTest::newRow("an over-long text takes no more typing") << "UpdateVal" << "00010" << "7" << "00010";
    // "00010" has five characters, one over the limit of four; two Backspaces leave "000", the
    // first 7 gives "0007", and the second 7 is refused.
    QTest::newRow("shortened, it takes no more than the limit") << "UpdateVal" << "00010" << "{BS}{BS}77"
                                                                << "0007";
    QTest::newRow("TimeSet keeps an over-long program text") << "TimeSet" << "12345678" << "9" << "12345678";
    // Starting from "12", the digits 3 to 6 reach the six-digit limit, and the 7 is refused.
    QTest::newRow("DateSet limit applies after the program text") << "DateSet" << "12" << "34567" << "123456";
}

void MainWindowTest::limitsBindTypingOnly()
{
    QFETCH(QString, field);
    QFETCH(QString, programText);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // Maps the row's object name to the enum; any name other than UpdateVal or TimeSet falls
    // through to DateSet.
    const TextField which = field == u"UpdateVal" ? TextField::UpdateVal
                            : field == u"TimeSet" ? TextField::TimeSet
                                                  : TextField::DateSet;
    window_->setText(which, programText.toStdString());
    // The getter must return the program's text unchanged, even when it is longer than typing may
    // make it.
    QCOMPARE(QString::fromStdString(window_->text(which)), programText);
    auto* edit = control<QLineEdit>(qPrintable(field));
    edit->setFocus();
    // Puts the cursor at the end without selecting anything, so typing appends instead of
    // replacing.
    edit->end(false);
    play(edit, typed);
    QCOMPARE(edit->text(), expected);
    // The window's getter must follow the typed edits as well, not only the widget.
    QCOMPARE(QString::fromStdString(window_->text(which)), expected);
}

void MainWindowTest::optionGroupIsExclusiveAndCanBeEmpty()
{
    // The order of this array sets which digit of the selected string stands for which button.
    const ModeButton all[] = {ModeButton::DFMode, ModeButton::NDFMode, ModeButton::Mode30, ModeButton::EBUMode};
    auto selected = [&] {
        QString s;
        for (ModeButton b : all)
            s += window_->modeSelected(b) ? u'1' : u'0';
        return s;
    };
    // At start-up, DFMode alone is selected.
    QCOMPARE(selected(), QStringLiteral("1000"));

    auto* mode30 = control<QRadioButton>("Mode30");
    QTest::mouseClick(mode30, Qt::LeftButton);
    QCOMPARE(selected(), QStringLiteral("0010"));
    QTest::mouseClick(mode30, Qt::LeftButton);
    QCOMPARE(selected(), QStringLiteral("0010")); // clicking the selected one keeps it

    // The program can clear the selected button and leave none selected; clearing one that is
    // already clear changes nothing.
    window_->setModeSelected(ModeButton::Mode30, false);
    QCOMPARE(selected(), QStringLiteral("0000"));
    window_->setModeSelected(ModeButton::EBUMode, false);
    QCOMPARE(selected(), QStringLiteral("0000"));

    // Start-up's order: the last true one wins.
    window_->setModeSelected(ModeButton::DFMode, true);
    window_->setModeSelected(ModeButton::NDFMode, true);
    QCOMPARE(selected(), QStringLiteral("0100"));

    // The arrow keys move the selection within the frame, and wrap.
    auto* ndf = control<QRadioButton>("NDFMode");
    ndf->setFocus();
    // Down moves both the selection and the focus, which is why later keys go to focusWidget. From
    // Mode30 it goes to EBUMode, then wraps to DFMode.
    QTest::keyClick(ndf, Qt::Key_Down);
    QCOMPARE(selected(), QStringLiteral("0010"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(selected(), QStringLiteral("1000"));
}

void MainWindowTest::checkBoxClicksToggleBetweenClearAndChecked_data()
{
    // Values are 0 for clear, 1 for checked and 2 for grey; clicks never lead back to grey.
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("expected");
    QTest::newRow("clear, one click: checked") << 0 << 1 << 1;
    QTest::newRow("checked, one click: clear") << 1 << 1 << 0;
    QTest::newRow("grey, one click: checked") << 2 << 1 << 1;
    QTest::newRow("grey, two clicks: clear") << 2 << 2 << 0;
    // Grey goes to checked, then to clear, then back to checked.
    QTest::newRow("grey, three clicks: never grey again") << 2 << 3 << 1;
}

void MainWindowTest::checkBoxClicksToggleBetweenClearAndChecked()
{
    QFETCH(int, start);
    QFETCH(int, clicks);
    QFETCH(int, expected);
    const struct {
        const char* name;
        CheckBox box;
    } boxes[] = {{"UpdateEnable", CheckBox::UpdateEnable}, {"DSTMode", CheckBox::DSTMode}, {"HRMode", CheckBox::HRMode}};
    for (const auto& b : boxes) {
        // The value is reset to start before the mouse pass and again before the keyboard pass, so
        // both passes begin from the same state.
        window_->setCheckValue(b.box, start);
        QCOMPARE(window_->checkValue(b.box), start);
        auto* widget = control<QCheckBox>(b.name);
        // Anywhere on the control counts, caption and box alike.
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, i % 2 ? QPoint(3, widget->height() / 2)
                                                                              : QPoint(widget->width() - 6, widget->height() / 2));
        QCOMPARE(window_->checkValue(b.box), expected);
        window_->setCheckValue(b.box, start);
        widget->setFocus();
        for (int i = 0; i < clicks; ++i)
            QTest::keyClick(widget, Qt::Key_Space);
        QCOMPARE(window_->checkValue(b.box), expected);
    }
}

void MainWindowTest::checkBoxRefusesValuesBeyondGrey()
{
    window_->setCheckValue(CheckBox::DSTMode, 2);
    // Values outside 0 to 2 throw Failure and leave the stored grey untouched.
    for (int bad : {-1, 3, 5}) {
        QVERIFY_THROWS_EXCEPTION(Failure, window_->setCheckValue(CheckBox::DSTMode, bad));
        QCOMPARE(window_->checkValue(CheckBox::DSTMode), 2);
    }
    // The accepted range runs from -1 to 8; 9 and -2 throw.
    QVERIFY_THROWS_EXCEPTION(Failure, window_->setCommSelIndex(9));
    QVERIFY_THROWS_EXCEPTION(Failure, window_->setCommSelIndex(-2));
    window_->setCommSelIndex(8);
    QCOMPARE(window_->commSelIndex(), 8);
    // At index 8, the list item's data is 9.
    QCOMPARE(control<QComboBox>("CommSel")->currentData().toInt(), 9);
    window_->setCommSelIndex(-1);
    QCOMPARE(window_->commSelIndex(), -1);
}

namespace {

// Each spy starts counting when it is constructed, so each test creates Spies after its own setup
// and sees only what follows.
struct Spies {
    explicit Spies(MainWindow* w)
        : commSel(w, &MainWindow::commSelClicked), updateVal(w, &MainWindow::updateValChanged),
          updateEnable(w, &MainWindow::updateEnableClicked), send(w, &MainWindow::sendButtonClicked),
          advance(w, &MainWindow::advanceClicked), retard(w, &MainWindow::retardClicked),
          hrUp(w, &MainWindow::hrUpClicked), hrDown(w, &MainWindow::hrDownClicked),
          restore(w, &MainWindow::restoreJumpersClicked), hide(w, &MainWindow::hideClicked),
          closed(w, &MainWindow::closed), toolTipShown(w, &MainWindow::timedisToolTipShown)
    {
    }
    // One digit per signal, in the fixed order commSel, updateVal, updateEnable, send, advance,
    // retard, hrUp, hrDown, restore, hide, closed, toolTipShown; "000100000000" means one send
    // click.
    QString counts() const
    {
        QString s;
        for (const QSignalSpy* spy : {&commSel, &updateVal, &updateEnable, &send, &advance, &retard, &hrUp, &hrDown,
                                      &restore, &hide, &closed, &toolTipShown})
            s += QString::number(spy->count());
        return s;
    }
    QSignalSpy commSel, updateVal, updateEnable, send, advance, retard, hrUp, hrDown, restore, hide, closed,
        toolTipShown;
};

} // namespace

void MainWindowTest::programmaticChangesRaiseNoEvents()
{
    // Each setter here, including hiding and showing the panel, must leave all twelve counts at
    // zero.
    Spies spies(window_.get());
    window_->setCommSelIndex(3);
    window_->setCommSelIndex(-1);
    window_->setText(TextField::UpdateVal, "00010");
    window_->setText(TextField::UpdateVal, "1");
    window_->setText(TextField::TimeSet, "123456");
    window_->setCheckValue(CheckBox::UpdateEnable, 0);
    window_->setCheckValue(CheckBox::UpdateEnable, 2);
    window_->setModeSelected(ModeButton::EBUMode, true);
    window_->setTimedis("12/31/2099     23:59:59");
    window_->setTimedisToolTip("tip");
    window_->setTimedisLinkState(false, "No record from the clock since 23:59:59");
    window_->setTimedisLinkState(true, "");
    window_->hidePanel();
    window_->showPanelNormal();
    QCOMPARE(spies.counts(), QStringLiteral("000000000000"));
}

void MainWindowTest::userActionsRaiseTheirEvents()
{
    Spies spies(window_.get());
    const struct {
        const char* name;
        // The spies are never reset, so each expected string adds a 1 at its button's position to
        // the one before.
        const char* expected;
    } buttons[] = {
        {"SendButton", "000100000000"}, {"Advance", "000110000000"},     {"Retard", "000111000000"},
        {"HRUp", "000111100000"},       {"HRDown", "000111110000"},      {"RestoreJumpers", "000111111000"},
        {"Hide", "000111111100"},
    };
    for (const auto& b : buttons) {
        // Each click is made with the panel shown normally.
        window_->showPanelNormal();
        QTest::mouseClick(control<QWidget>(b.name), Qt::LeftButton);
        QCOMPARE(spies.counts(), QString::fromLatin1(b.expected));
    }
    // The first argument of the first emission: 0 for HRUp, 1 for HRDown, 0 for RestoreJumpers.
    QCOMPARE(spies.hrUp.first().first().value<int16_t>(), int16_t{0});
    QCOMPARE(spies.hrDown.first().first().value<int16_t>(), int16_t{1});
    QCOMPARE(spies.restore.first().first().value<int16_t>(), int16_t{0});

    window_->showPanelNormal();
    play(control<QLineEdit>("UpdateVal"), QStringLiteral("12{BS}"));
    // "12{BS}" makes three text changes, and each one raises updateValChanged.
    QCOMPARE(spies.updateVal.count(), 3);
    QTest::mouseClick(control<QWidget>("UpdateEnable"), Qt::LeftButton);
    QCOMPARE(spies.updateEnable.count(), 1);
    window_->close();
    QCOMPARE(spies.closed.count(), 1);
}

void MainWindowTest::commSelPickOfTheSameEntryIsAClick()
{
    Spies spies(window_.get());
    auto* commSel = control<QComboBox>("CommSel");
    window_->setCommSelIndex(2);
    // Picks 2, which is already current, then 2 again, then 4. Each pick confirmed with Return
    // counts as a click even when the index is unchanged, so three are expected.
    for (int pick : {2, 2, 4}) {
        commSel->showPopup();
        auto* view = commSel->view();
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        view->setCurrentIndex(view->model()->index(pick, 0));
        QTest::keyClick(view, Qt::Key_Return);
        // Waits for the popup to close before reading the index.
        QTRY_VERIFY(!view->isVisible());
        QCOMPARE(window_->commSelIndex(), pick);
    }
    QCOMPARE(spies.commSel.count(), 3);
}

void MainWindowTest::commSelWheelTurnsOnlyTheFocusedList_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("activations");
    // The focused control's name, the index expected after one notch down, and how many commSel
    // signals that notch raises.
    QTest::newRow("another control has the focus") << "UpdateVal" << 2 << 0;
    QTest::newRow("the list has the focus") << "CommSel" << 3 << 1;
}

void MainWindowTest::commSelWheelTurnsOnlyTheFocusedList()
{
    QFETCH(QString, focused);
    QFETCH(int, index);
    QFETCH(int, activations);
    window_->activateWindow();
    // An active window is needed for setFocus to take effect and for focusWidget to be non-null.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    auto* commSel = control<QComboBox>("CommSel");
    window_->setCommSelIndex(2);
    control<QWidget>(qPrintable(focused))->setFocus();
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    Spies spies(window_.get());

    // A notch down over the list. A real wheel would first hand the focus to a WheelFocus control; the list takes none.
    QVERIFY((commSel->focusPolicy() & Qt::WheelFocus) != Qt::WheelFocus);
    const QPointF at = commSel->rect().center();
    // A negative y delta of one step (120 units) is one notch down; with the list focused, it
    // moves the index from 2 to 3.
    QWheelEvent wheel(at, commSel->mapToGlobal(at), QPoint(), QPoint(0, -QWheelEvent::DefaultDeltasPerStep),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(commSel, &wheel);
    QCOMPARE(window_->commSelIndex(), index);
    QCOMPARE(spies.commSel.count(), activations);
    // In both rows, the focus stays where it was.
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
}

void MainWindowTest::tabOrderCyclesWithTheGroupAsOneStop()
{
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // On activation, the focus starts on CommSel.
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("CommSel"));

    auto walk = [&] {
        QStringList names;
        // Sixteen Tabs cover the fifteen stops plus one more, so the walk shows the cycle wrapping
        // from CommSel back to UpdateVal. The four mode buttons appear only once, as DFMode.
        for (int i = 0; i < 16; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        }
        return names.join(u' ');
    };
    QCOMPARE(walk(), QStringLiteral("UpdateVal UpdateEnable DFMode TimeSet DateSet DSTMode HRMode SendButton Advance "
                                    "Retard HRUp HRDown RestoreJumpers Hide CommSel UpdateVal"));

    // The stop follows the selection; with none selected it is the first button.
    window_->setModeSelected(ModeButton::Mode30, true);
    control<QWidget>("UpdateEnable")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Mode30"));
    window_->setModeSelected(ModeButton::Mode30, false);
    control<QWidget>("UpdateEnable")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("DFMode"));
}

void MainWindowTest::fontsResolveToTheSubstitute()
{
    if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        QSKIP("Liberation Sans is not installed (Debian package fonts-liberation)");
    const struct {
        QFont font;
        int pixels; // at 96 dots per inch
    } fonts[] = {{look::panelFont(), 11}, {look::buttonFont(), 11}, {look::displayFont(), 13}};
    for (const auto& f : fonts) {
        const QFontInfo info(f.font);
        QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
        QVERIFY(info.bold());
        if (window_->logicalDpiY() == 96)
            QCOMPARE(info.pixelSize(), f.pixels);
    }
    QCOMPARE(QFontInfo(control<QWidget>("Advance")->font()).family(), QStringLiteral("Liberation Sans"));
    // 9.75 points is 13 pixels at 96 dpi (13 × 72 / 96).
    QCOMPARE(QFontInfo(control<QWidget>("Timedis")->font()).pointSizeF(), 9.75);
}

void MainWindowTest::everyCaptionIsFullyVisible()
{
    window_->setTimedis("12/31/2099     23:59:59");
    QStringList clipped;
    // A caption fits when its bounding rectangle lies inside the room and each space-separated
    // word is no wider than the room. Failures are collected with their sizes, so one report lists
    // them all.
    auto check = [&](const QWidget* w, const QString& text, QRect room, int flags) {
        const QFontMetrics metrics(w->font());
        const QRect needed = metrics.boundingRect(room, flags, text);
        bool fits = room.contains(needed);
        // A wrapped caption must break between words, never inside one.
        for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
            fits = fits && metrics.horizontalAdvance(word) <= room.width();
        if (!fits)
            clipped << QStringLiteral("%1 \"%2\" needs %3x%4 in %5x%6")
                           .arg(w->objectName(), text)
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(room.width())
                           .arg(room.height());
    };
    for (const QLabel* label : window_->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            check(label, label->text(), label->contentsRect(), int(label->alignment()) | Qt::TextSingleLine);
    for (const ColourButton* b : window_->findChildren<ColourButton*>()) {
        check(b, b->text(), b->captionRect(), ColourButton::CaptionFlags);
        if (b->objectName() == u"Advance") {
            const QRect twoLines = QFontMetrics(b->font()).boundingRect(b->captionRect(), ColourButton::CaptionFlags,
                                                                         b->text());
            // Advance's caption must take more than one line height in its room.
            QVERIFY2(twoLines.height() > QFontMetrics(b->font()).height(), "ADVANCE 10 mS wraps onto two lines");
        }
    }
    for (const PanelCheckBox* c : window_->findChildren<PanelCheckBox*>())
        check(c, c->text(), c->captionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    for (const QRadioButton* r : window_->findChildren<QRadioButton*>()) {
        QStyleOptionButton option;
        option.initFrom(r);
        option.text = r->text();
        // The style's rectangle for the radio button's caption area, next to its indicator.
        const QRect room = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
        check(r, r->text(), room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    }
    for (const QGroupBox* g : window_->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(g);
        option.text = g->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect room = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        // Intersected with the group box, so a title rectangle reaching past the widget counts as
        // clipped.
        check(g, g->title(), room.intersected(g->rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    }
    auto* commSel = control<QComboBox>("CommSel");
    // Each item's text is checked against the edit field of the closed list, where the current
    // item is drawn.
    for (int i = 0; i < commSel->count(); ++i) {
        QStyleOptionComboBox option;
        option.initFrom(commSel);
        const QRect room = commSel->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                            QStyle::SC_ComboBoxEditField, commSel);
        check(commSel, commSel->itemText(i), room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
}

void MainWindowTest::displayShowsWhetherRecordsCome_data()
{
    // Each entry is one call: empty for live, else stale with that (Latin-1) description.
    QTest::addColumn<QByteArrayList>("states");
    QTest::addColumn<bool>("dimmed");
    QTest::addColumn<QString>("description");
    // Used both as the state passed in and as the description expected back.
    const QByteArray since = "No record from the clock since 12:00:03";
    QTest::newRow("stale") << QByteArrayList{since} << true << QString::fromLatin1(since);
    QTest::newRow("stale, then live") << QByteArrayList{since, ""} << false << QString();
    QTest::newRow("stale again: the later description")
        << QByteArrayList{since, "No record from the clock since 12:00:09"} << true
        << QStringLiteral("No record from the clock since 12:00:09");
    QTest::newRow("live, then stale, then live") << QByteArrayList{"", since, ""} << false << QString();
    // Bytes above 0x7F are read as Latin-1, so the expected QString holds the same code points.
    QTest::newRow("a Latin-1 description") << QByteArrayList{"Sp\xE4t seit 12:00:03 \xB7 Com1"} << true
                                           << QStringLiteral("Sp\u00E4t seit 12:00:03 \u00B7 Com1");
}

void MainWindowTest::displayShowsWhetherRecordsCome()
{
    QFETCH(QByteArrayList, states);
    QFETCH(bool, dimmed);
    QFETCH(QString, description);
    auto* timedis = control<QLabel>("Timedis");
    window_->setTimedis("12/31/2099     23:59:59");
    // The caption is recorded to show that the link state changes only how the display looks and
    // reads, not its text.
    const QString caption = timedis->text();
    const QPalette livePalette = timedis->palette();
    const Ink live = inkOf(timedis, timedis->contentsRect());
    QVERIFY2(contrast(live.text, live.ground) >= 4.5, "the display reads while live");

    for (const QByteArray& state : states)
        window_->setTimedisLinkState(state.isEmpty(), state.toStdString());

    QCOMPARE(timedis->text(), caption);
    QCOMPARE(timedis->accessibleDescription(), description);
    const Ink now = inkOf(timedis, timedis->contentsRect());
    // Only the text dims; the ground must match the live pixels exactly.
    QCOMPARE(now.ground, live.ground);
    QVERIFY2(contrast(now.text, now.ground) >= 4.5, qPrintable(now.text.name()));
    if (!dimmed) {
        QCOMPARE(timedis->palette(), livePalette);
        QCOMPARE(now.text, live.text);
        return;
    }
    // Dimmed text must be darker than the live text yet still keep 4.5:1 contrast.
    QVERIFY2(luminance(now.text) < luminance(live.text), qPrintable(now.text.name()));
    // Dim in a window without the focus too, where the tip is most often read.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QVERIFY(timedis->palette().color(group, QPalette::WindowText) != livePalette.color(group, QPalette::WindowText));
        QCOMPARE(timedis->palette().color(group, QPalette::Window), livePalette.color(group, QPalette::Window));
    }
}

void MainWindowTest::displayToolTipShownIsReported()
{
    Spies spies(window_.get());
    auto* timedis = control<QLabel>("Timedis");
    // Sends a help event of the given type at the widget's centre, as a hover would produce it.
    auto help = [](QWidget* w, QEvent::Type type) {
        const QPoint at = w->rect().center();
        QHelpEvent event(type, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &event);
    };
    const std::string tip = "Current time as received directly from the Master Clock\n"
                            "Command 2A not sent at 14:03:22: port not open";

    // Another control's tip, another help event on the display, the logic's own changes: none is the display's tip.
    window_->setTimedisToolTip(tip);
    window_->setTimedisLinkState(false, "No record from the clock since 14:03:22");
    for (const char* other : {"Advance", "CommSel"})
        help(control<QWidget>(other), QEvent::ToolTip);
    help(window_.get(), QEvent::ToolTip);
    help(timedis, QEvent::WhatsThis);
    // Entering the display alone shows no tip, so it must not count either.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), timedis->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(timedis, &enter);
    QCOMPARE(spies.counts(), QStringLiteral("000000000000"));

    // Only a ToolTip help event on the display raises the signal, and it raises it once.
    help(timedis, QEvent::ToolTip);
    QCOMPARE(spies.counts(), QStringLiteral("000000000001"));
    QVERIFY2(QToolTip::isVisible(), "the report must not swallow the tip");
    QCOMPARE(QToolTip::text(), QString::fromStdString(tip));
    // Hides the tip so the empty-tip case below starts with none showing.
    QToolTip::hideText();

    // An empty tip shows nothing, so nothing was seen.
    window_->setTimedisToolTip("");
    help(timedis, QEvent::ToolTip);
    // The count stays at 1 from the earlier report.
    QCOMPARE(spies.toolTipShown.count(), 1);
}

// QTEST_MAIN supplies main and the application object, then runs each slot. The moc include
// provides the meta-object code for the Q_OBJECT class defined in this file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

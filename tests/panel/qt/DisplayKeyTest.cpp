#include "panel/qt/DisplayKey.h"

#include <QTest>

using namespace kr572;

Q_DECLARE_METATYPE(kr572::DisplayEnvironment)

namespace {

const QString Host = QStringLiteral("studio-pc");

DisplayEnvironment x11(const QString& display, const QString& platform = QStringLiteral("xcb"))
{
    return {platform, display, QStringLiteral("wayland-0"), QStringLiteral("/run/user/1000"), Host};
}

DisplayEnvironment wayland(const QString& name, const QString& runtimeDir = QStringLiteral("/run/user/1000"),
                           const QString& platform = QStringLiteral("wayland"))
{
    return {platform, QStringLiteral(":0"), name, runtimeDir, Host};
}

} // namespace

class DisplayKeyTest : public QObject {
    Q_OBJECT

private slots:
    void oneDisplayOneKey_data();
    void oneDisplayOneKey();
};

void DisplayKeyTest::oneDisplayOneKey_data()
{
    QTest::addColumn<DisplayEnvironment>("first");
    QTest::addColumn<DisplayEnvironment>("second");
    QTest::addColumn<bool>("same");

    const DisplayEnvironment n225 = x11(QStringLiteral(":225"));
    QTest::newRow(":N.S") << n225 << x11(QStringLiteral(":225.0")) << true;
    QTest::newRow("another screen") << n225 << x11(QStringLiteral(":225.1")) << true;
    QTest::newRow("unix:N") << n225 << x11(QStringLiteral("unix:225")) << true;
    QTest::newRow("unix:N.S") << n225 << x11(QStringLiteral("unix:225.0")) << true;
    QTest::newRow("unix/:N") << n225 << x11(QStringLiteral("unix/:225")) << true;
    QTest::newRow("localhost:N") << n225 << x11(QStringLiteral("localhost:225")) << true;
    QTest::newRow("localhost:N.S") << n225 << x11(QStringLiteral("localhost:225.0")) << true;
    QTest::newRow("127.0.0.1:N") << n225 << x11(QStringLiteral("127.0.0.1:225")) << true;
    QTest::newRow("this host:N") << n225 << x11(QStringLiteral("studio-pc:225.0")) << true;
    QTest::newRow("this host in capitals") << n225 << x11(QStringLiteral("Studio-PC:225")) << true;
    QTest::newRow("leading zero") << n225 << x11(QStringLiteral(":0225")) << true;
    QTest::newRow("Wayland beside X is not what Qt opened")
        << n225 << DisplayEnvironment{QStringLiteral("xcb"), QStringLiteral(":225"), QStringLiteral("wayland-7"),
                                      QStringLiteral("/tmp/elsewhere"), Host}
        << true;
    QTest::newRow("no application yet: $DISPLAY") << n225 << x11(QStringLiteral(":225.0"), QString()) << true;

    QTest::newRow("another display") << n225 << x11(QStringLiteral(":226")) << false;
    QTest::newRow("a longer number") << n225 << x11(QStringLiteral(":2250")) << false;
    QTest::newRow("a shorter number") << n225 << x11(QStringLiteral(":22.5")) << false;
    QTest::newRow("another host") << n225 << x11(QStringLiteral("studio-pc2:225")) << false;
    QTest::newRow("another host, same number")
        << x11(QStringLiteral("edit-suite:225")) << x11(QStringLiteral("edit-suite.local:225")) << false;
    QTest::newRow("the same display elsewhere")
        << x11(QStringLiteral("edit-suite:225")) << x11(QStringLiteral("edit-suite:225.0")) << true;
    QTest::newRow("Qt on Wayland, X set too") << n225 << wayland(QStringLiteral("wayland-0")) << false;

    const DisplayEnvironment w1 = wayland(QStringLiteral("wayland-1"));
    QTest::newRow("name or path") << w1 << wayland(QStringLiteral("/run/user/1000/wayland-1")) << true;
    QTest::newRow("untidy path") << w1 << wayland(QStringLiteral("/run/user/1000//./wayland-1")) << true;
    QTest::newRow("runtime directory with a slash") << w1 << wayland(QStringLiteral("wayland-1"),
                                                                     QStringLiteral("/run/user/1000/"))
                                                    << true;
    QTest::newRow("another Wayland plugin") << w1 << wayland(QStringLiteral("wayland-1"),
                                                             QStringLiteral("/run/user/1000"),
                                                             QStringLiteral("wayland-egl"))
                                            << true;
    QTest::newRow("X beside Wayland is not what Qt opened")
        << w1 << DisplayEnvironment{QStringLiteral("wayland"), QStringLiteral(":9"), QStringLiteral("wayland-1"),
                                    QStringLiteral("/run/user/1000"), Host}
        << true;
    QTest::newRow("unset is wayland-0") << wayland(QString()) << wayland(QStringLiteral("wayland-0")) << true;
    QTest::newRow("no application yet, no X")
        << wayland(QStringLiteral("wayland-1"))
        << DisplayEnvironment{QString(), QString(), QStringLiteral("wayland-1"), QStringLiteral("/run/user/1000"), Host}
        << true;

    QTest::newRow("another compositor") << w1 << wayland(QStringLiteral("wayland-2")) << false;
    QTest::newRow("the same name in another runtime directory")
        << w1 << wayland(QStringLiteral("wayland-1"), QStringLiteral("/run/user/1001")) << false;
    QTest::newRow("a path elsewhere") << w1 << wayland(QStringLiteral("/tmp/wayland-1")) << false;
}

void DisplayKeyTest::oneDisplayOneKey()
{
    QFETCH(DisplayEnvironment, first);
    QFETCH(DisplayEnvironment, second);
    QFETCH(bool, same);
    const QString a = displayKey(first);
    const QString b = displayKey(second);
    QVERIFY2((a == b) == same, qPrintable(a + (same ? " should be " : " should differ from ") + b));
}

QTEST_GUILESS_MAIN(DisplayKeyTest)
#include "DisplayKeyTest.moc"

#include "DisplayKey.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSysInfo>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>

namespace kr572 {

namespace {

bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// [protocol/][host]:number[.screen], as Xlib and xcb read it; the screen names no other server.
QString x11Key(const QString& display, const QString& hostName)
{
    const QString asGiven = QStringLiteral("x11:") + display;
    // A socket's path (as launchd hands out) names itself.
    if (display.startsWith(u'/'))
        return asGiven;
    QString rest = display;
    QString protocol;
    const qsizetype slash = rest.indexOf(u'/');
    if (slash >= 0 && slash < rest.lastIndexOf(u':')) {
        protocol = rest.left(slash).toLower();
        rest = rest.mid(slash + 1);
    }
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon < 0)
        return asGiven;
    QString host = rest.left(colon).toLower();
    QString number = rest.mid(colon + 1);
    if (const qsizetype dot = number.indexOf(u'.'); dot >= 0)
        number.truncate(dot);
    if (!allDigits(number) || host.endsWith(u':'))
        return asGiven;
    const QString n = QString::number(number.toULongLong());
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const bool local = protocol == u"unix" || host.isEmpty() || host == u"unix" || host == u"localhost" ||
                       host == u"127.0.0.1" || host == u"::1" || (!hostName.isEmpty() && host == hostName.toLower());
    return local ? QStringLiteral("x11:") + n : QStringLiteral("x11:") + host + u':' + n;
}

// libwayland's reading: a name is looked for in the runtime directory, a path stands for itself.
QString waylandKey(const QString& waylandDisplay, const QString& runtimeDir)
{
    const QString name = waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : waylandDisplay;
    const QString path = name.startsWith(u'/') || runtimeDir.isEmpty() ? name : runtimeDir + u'/' + name;
    return QStringLiteral("wayland:") + QDir::cleanPath(path);
}

} // namespace

QString displayKey(const DisplayEnvironment& environment)
{
    const QString& platform = environment.platform;
    bool x11 = platform == u"xcb";
    bool wayland = platform.startsWith(u"wayland");
    if (platform.isEmpty()) {
        x11 = !environment.x11Display.isEmpty();
        wayland = !x11 && !environment.waylandDisplay.isEmpty();
    }
    if (x11)
        return x11Key(environment.x11Display, environment.hostName);
    if (wayland)
        return waylandKey(environment.waylandDisplay, environment.runtimeDir);
    // offscreen, vnc, eglfs ...: the platform is all there is to tell.
    return QStringLiteral("qpa:") + platform;
}

DisplayEnvironment currentDisplayEnvironment()
{
    DisplayEnvironment environment;
    // qGuiApp casts blindly: the program without a display runs on a plain QCoreApplication.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    environment.platform = gui ? QGuiApplication::platformName() : QString();
    environment.x11Display = qEnvironmentVariable("DISPLAY");
    // Qt's -display option wins over $DISPLAY; Xlib keeps the name it connected to.
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (Display* display = x11 ? x11->display() : nullptr)
        environment.x11Display = QString::fromLocal8Bit(XDisplayString(display));
    environment.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    environment.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A runtime directory reached through a link is still the one directory.
    if (const QString canonical = QFileInfo(environment.runtimeDir).canonicalFilePath(); !canonical.isEmpty())
        environment.runtimeDir = canonical;
    environment.hostName = QSysInfo::machineHostName();
    return environment;
}

} // namespace kr572

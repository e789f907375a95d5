#pragma once

#include <QString>

namespace kr572 {

// What a panel's display is named from.
struct DisplayEnvironment {
    QString platform;       // the Qt platform the application opened; empty before there is one
    QString x11Display;     // the X display Qt opened, or $DISPLAY
    QString waylandDisplay; // $WAYLAND_DISPLAY: a socket's name or path
    QString runtimeDir;     // $XDG_RUNTIME_DIR
    QString hostName;       // this host's own name
};

// One name for every spelling of one display: ":0", ":0.1", "unix:0", "localhost:0" and "<this host>:0" are one
// X display; a Wayland compositor is its socket's path. With both set, the platform Qt opened decides.
QString displayKey(const DisplayEnvironment& environment);

// This process's environment and, once the application object is made, the platform and display it opened.
DisplayEnvironment currentDisplayEnvironment();

} // namespace kr572

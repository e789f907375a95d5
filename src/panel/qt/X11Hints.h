#pragma once

class QWidget;

namespace kr572 {

// Puts _NET_WM_STATE_SKIP_TASKBAR on the window's _NET_WM_STATE, which the window manager reads when the window
// is mapped: call it before every show, since the manager drops the property when the window is withdrawn.
// Does nothing off X11.
void markSkipTaskbar(QWidget& window);

} // namespace kr572

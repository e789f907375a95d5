#pragma once

class QWidget;

namespace kr572 {

// Puts _NET_WM_STATE_SKIP_TASKBAR on the window's _NET_WM_STATE, which the window manager reads when the window
// is mapped: call it before every show, since the manager drops the property when the window is withdrawn.
// Does nothing off X11.
void markSkipTaskbar(QWidget& window);

// Asks the window manager to activate the window as the user's own choice, as a pager does (_NET_ACTIVE_WINDOW
// with source indication 2): openbox gives no focus of its own to a new window that skips the task bar. Does
// nothing off X11, or while the window is not on the screen.
void requestUserActivation(QWidget& window);

// From now on asks for that activation whenever the window manager maps the window: at start-up and at every show
// after HIDE, once the manager has taken the window in.
void activateWhenMapped(QWidget& window);

} // namespace kr572

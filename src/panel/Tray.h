#pragma once

#include <functional>

namespace kr572 {

// The tray icon with the panel's image and the tip "KR-572 Master Clock Control Panel"; no menu.
class Tray {
public:
    virtual ~Tray() = default;
    virtual void add() = 0;
    virtual void remove() = 0;
    // A left click (or double-click) on the icon: the platform's form of the left release.
    void setOnLeftRelease(std::function<void()> handler) { onLeftRelease_ = std::move(handler); }

protected:
    void raiseLeftRelease()
    {
        if (onLeftRelease_)
            onLeftRelease_();
    }

private:
    std::function<void()> onLeftRelease_;
};

} // namespace kr572

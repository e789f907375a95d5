#pragma once

#include <functional>
#include <string>

namespace kr572 {

// The tray icon with the panel's image and the tip "KR-572 Master Clock Control Panel"; no menu.
class Tray {
public:
    virtual ~Tray() = default;
    virtual void add() = 0;
    virtual void remove() = 0;
    // A second line under the tip's first, which never changes; empty for none.
    virtual void setToolTipDetail(const std::string& line) = 0;
    // The left button released over the icon; a press alone, the other buttons and hovering raise nothing.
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

#pragma once

#include "panel/Tray.h"

namespace kr572::test {

class FakeTray : public Tray {
public:
    void add() override
    {
        ++adds;
        present = true;
    }
    void remove() override
    {
        ++removes;
        present = false;
    }
    void setToolTipDetail(const std::string& line) override { detail = line; }
    void leftRelease() { raiseLeftRelease(); }

    bool present = false;
    std::string detail;
    int adds = 0;
    int removes = 0;
};

} // namespace kr572::test

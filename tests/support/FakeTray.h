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
    void leftRelease() { raiseLeftRelease(); }

    bool present = false;
    int adds = 0;
    int removes = 0;
};

} // namespace kr572::test

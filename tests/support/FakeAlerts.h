#pragma once

#include "common/Alerts.h"

#include <string>
#include <vector>

namespace kr572::test {

class FakeAlerts : public Alerts {
public:
    void beep() override { ++beeps; }
    void warningBox(const std::string& description) override { boxes.push_back(description); }

    int beeps = 0;
    std::vector<std::string> boxes;
};

} // namespace kr572::test

#pragma once

#include "common/Alerts.h"

class QWidget;

namespace kr572 {

// The default beep, and a modal warning box with one OK button titled "572set32".
class QtAlerts : public Alerts {
public:
    explicit QtAlerts(QWidget* parent = nullptr) : parent_(parent) {}

    void beep() override;
    void warningBox(const std::string& description) override;

private:
    QWidget* parent_;
};

} // namespace kr572

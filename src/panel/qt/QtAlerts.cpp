#include "QtAlerts.h"

#include "settings/Keys.h"

#include <QApplication>
#include <QMessageBox>

namespace kr572 {

void QtAlerts::beep()
{
    QApplication::beep();
}

void QtAlerts::warningBox(const std::string& description)
{
    // A hidden panel is no owner to centre on: the box then stands on its own.
    QWidget* owner = parent_ && parent_->isVisible() ? parent_ : nullptr;
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(settings::Application),
                    QString::fromStdString(description), QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("WarningBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace kr572

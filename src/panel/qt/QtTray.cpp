#include "QtTray.h"

#include "PanelLook.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace kr572 {

namespace {

QString tipTitle()
{
    return QStringLiteral("KR-572 Master Clock Control Panel");
}

} // namespace

QtTray::QtTray(QObject* parent, IconWindowTest isIconWindow)
    : QObject(parent),
      isIconWindow_(std::move(isIconWindow)),
      item_({QStringLiteral("kr572-panel"), QStringLiteral("KR-572 Master Clock Control Center"),
             QStringLiteral("kr572-panel"), look::panelIcon()})
{
    // Qt creates the icon's window anew at each embedding, a tray host's restart included: each is met at its Show.
    QCoreApplication::instance()->installEventFilter(this);
    item_.setToolTip(toolTip());
    connect(&item_, &StatusNotifierItem::changed, this, &QtTray::showWhereHosted);
    // A StatusNotifier host's activation is the release: it reports no press.
    connect(&item_, &StatusNotifierItem::activated, this, [this] { raiseLeftRelease(); });
}

QtTray::~QtTray()
{
    // The icon's window goes with icon_, and its Hide must not reach a half-destroyed filter.
    QCoreApplication::instance()->removeEventFilter(this);
}

QSystemTrayIcon& QtTray::icon()
{
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        icon_->setIcon(look::panelIcon());
        icon_->setToolTip(toolTip());
        connect(icon_.get(), &QSystemTrayIcon::activated, this, &QtTray::handleActivated);
    }
    return *icon_;
}

void QtTray::add()
{
    added_ = true;
    showWhereHosted();
}

void QtTray::remove()
{
    added_ = false;
    showWhereHosted();
}

void QtTray::setToolTipDetail(const std::string& line)
{
    detail_ = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    if (icon_)
        icon_->setToolTip(toolTip());
    item_.setToolTip(toolTip());
}

// Until the bus has answered, the XEmbed icon stays as it is: a watcher's restart does not take it from an XEmbed
// tray and give it back.
void QtTray::showWhereHosted()
{
    item_.setPublished(added_);
    if (!added_ || item_.hosted()) {
        if (icon_)
            icon_->hide();
    } else if (item_.settled()) {
        icon().show();
    }
}

QString QtTray::toolTip() const
{
    return detail_.isEmpty() ? tipTitle() : tipTitle() + u'\n' + detail_;
}

bool QtTray::isXEmbedIconWindow(const QWidget& widget)
{
    return qstrcmp(widget.metaObject()->className(), "QSystemTrayIconSys") == 0;
}

bool QtTray::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && isIconWindow_(*widget))
                iconWindow_ = widget;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The pointer grab brings the release of a press dragged off the icon here too, outside the window.
        if (watched == iconWindow_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && QRectF(iconWindow_->rect()).contains(mouse->position()))
                raiseLeftRelease();
        }
        break;
    default:
        break;
    }
    return false;
}

// Without the icon's window the host's activation is the only word of the click.
void QtTray::handleActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (iconWindow_)
        return;
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        raiseLeftRelease();
}

} // namespace kr572

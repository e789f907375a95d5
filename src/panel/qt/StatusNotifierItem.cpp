/*
 * Publishes the panel's icon on the session bus as a StatusNotifierItem, over a private
 * connection, and tracks whether the watcher service has an owner, whether that owner accepted the
 * item and whether it reports a host. The constructor asks once whether the watcher is owned, and
 * after that follows owner changes and host signals. setPublished registers the object, then the
 * service name, then calls the watcher. Every bus answer goes through whenAnswered, which drops
 * answers from before the last owner change and emits changed after updating the flags, so
 * hosted() is read fresh each time.
 */
#include "StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kr572 {

// One picture of the icon as the protocol carries it: ARGB32, each pixel in network byte order.
struct SniImage {
    // The protocol's order is width, then height, then the bytes; argb holds width × height × 4
    // bytes.
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniImages = QList<SniImage>;

// The field order is the order on the wire, the one the streaming operators below follow.
struct SniToolTip {
    QString iconName;
    SniImages images;
    QString title;
    QString description;
};

// Found by argument-dependent lookup, so in the types' own namespace.
static QDBusArgument& operator<<(QDBusArgument& out, const SniImage& image)
{
    // The three fields go out as one bus structure of two ints and a byte array.
    out.beginStructure();
    out << image.width << image.height << image.argb;
    out.endStructure();
    return out;
}

static const QDBusArgument& operator>>(const QDBusArgument& in, SniImage& image)
{
    in.beginStructure();
    in >> image.width >> image.height >> image.argb;
    in.endStructure();
    return in;
}

// Streaming tip.images uses the SniImage operator once registerTypes has registered the list type.
static QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip)
{
    out.beginStructure();
    out << tip.iconName << tip.images << tip.title << tip.description;
    out.endStructure();
    return out;
}

static const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip)
{
    in.beginStructure();
    in >> tip.iconName >> tip.images >> tip.title >> tip.description;
    in.endStructure();
    return in;
}

} // namespace kr572

// Q_DECLARE_METATYPE must stand outside any namespace, which is why the kr572 namespace is closed
// around it.
Q_DECLARE_METATYPE(kr572::SniImage)
Q_DECLARE_METATYPE(kr572::SniToolTip)

namespace kr572 {

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
// A watcher that hangs holds the XEmbed icon back this long at most.
constexpr int CallTimeoutMs = 5000;

// The static runs the registration once per process, however many items are made. It must precede
// any marshalling, so the constructor calls it before making the adaptor.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<SniImages>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)registered;
}

// Every size the icon holds, at one device pixel a pixel: the host scales for its own screen.
SniImages imagesOf(const QIcon& icon)
{
    SniImages images;
    for (const QSize& size : icon.availableSizes()) {
        // A 16 by 16 size yields 1024 bytes.
        const QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        SniImage out{image.width(), image.height(),
                     QByteArray(qsizetype(image.width()) * image.height() * 4, Qt::Uninitialized)};
        auto* to = reinterpret_cast<uchar*>(out.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4)
                qToBigEndian<quint32>(line[x], to);
        }
        images << out;
    }
    return images;
}

QDBusMessage watcherCall(const QString& method)
{
    return QDBusMessage::createMethodCall(WatcherService, WatcherPath, WatcherInterface, method);
}

} // namespace

// The session bus is found by its address variable, or else by a socket named bus in the runtime
// directory. The error_code overload keeps a missing path from throwing.
bool sessionBusPresent()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime && *runtime && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// The item's interface on the bus. No menu: ItemIsMenu false makes a left click the host's Activate.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(kr572::SniImages IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(kr572::SniImages OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(kr572::SniImages AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(kr572::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // A host that finds a name takes no pictures (LXQt's): the name only where the theme has it, as once installed.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item),
          item_(*item),
          iconName_(QIcon::hasThemeIcon(item->look().iconName) ? item->look().iconName : QString()),
          images_(imagesOf(item->look().icon))
    {
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_.look().id; }
    QString title() const { return item_.look().title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString none() const { return {}; }
    QString iconName() const { return iconName_; }
    SniImages iconPixmap() const { return images_; }
    SniImages noImages() const { return {}; }
    // The whole tip as the title, as Qt's own item sends it: some hosts show the title alone.
    SniToolTip toolTip() const { return {QString(), {}, item_.toolTip(), QString()}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public slots:
    // A left click in the host arrives here and is passed on as the item's activated signal.
    void Activate([[maybe_unused]] int x, [[maybe_unused]] int y) { emit item_.activated(); }
    // These slots accept the host's calls and do nothing, so that the host gets a reply.
    void SecondaryActivate([[maybe_unused]] int x, [[maybe_unused]] int y) {}
    void ContextMenu([[maybe_unused]] int x, [[maybe_unused]] int y) {}
    void Scroll([[maybe_unused]] int delta, [[maybe_unused]] const QString& orientation) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem& item_;
    const QString iconName_;
    const SniImages images_;
};

namespace {

// The first item gets 1. Each later item in the process gets a new number, and so its own
// connection and service names.
int nextInstance()
{
    static int instances = 0;
    return ++instances;
}

} // namespace

StatusNotifierItem::StatusNotifierItem(Look look, QObject* parent)
    : StatusNotifierItem(std::move(look), nextInstance(), parent)
{
}

// Example: pid 4242 and instance 1 give the service org.kde.StatusNotifierItem-4242-1. Without a
// bus, bus_ is an unconnected named connection.
StatusNotifierItem::StatusNotifierItem(Look look, int instance, QObject* parent)
    : QObject(parent),
      look_(std::move(look)),
      connectionName_(QStringLiteral("kr572-status-notifier-item-%1").arg(instance)),
      serviceName_(
          QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(instance)),
      bus_(sessionBusPresent() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
                               : QDBusConnection(connectionName_))
{
    // Without a connection, adaptor_ and watcher_ stay null, publish() does nothing and hosted()
    // stays false.
    if (!bus_.isConnected())
        return;
    registerTypes();
    adaptor_ = new StatusNotifierItemAdaptor(this);
    // An empty new owner means the watcher has gone, and any other owner means it has appeared or
    // been replaced.
    watcher_ = new QDBusServiceWatcher(WatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { watcherOwned(!owner.isEmpty()); });
    // From any sender: only the watcher's owner speaks on its path and interface.
    bus_.connect(QString(), WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(askForHost()));
    bus_.connect(QString(), WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostUnregistered"), this,
                 SLOT(askForHost()));

    // The watcher may already be running, and an owner watch reports only later changes, so the
    // current state is asked for once. A failed or empty reply counts as not owned.
    QDBusMessage owned = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("NameHasOwner"));
    owned << WatcherService;
    whenAnswered(bus_.asyncCall(owned, CallTimeoutMs), [this](const QDBusMessage& reply) {
        watcherOwned(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                     reply.arguments().constFirst().toBool());
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    // The names are dropped while the connection still exists; disconnecting first would leave
    // unpublish nothing to speak through.
    unpublish();
    QDBusConnection::disconnectFromBus(connectionName_);
}

void StatusNotifierItem::setPublished(bool published)
{
    if (published == published_)
        return;
    // The wish is recorded even when publish() fails, and hosted() needs both the wish and onBus_.
    published_ = published;
    if (published)
        publish();
    else
        unpublish();
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    if (text == toolTip_)
        return;
    toolTip_ = text;
    // NewToolTip goes out only on a real change; the host then reads ToolTip, which builds its
    // title from toolTip_.
    if (adaptor_)
        emit adaptor_->NewToolTip();
}

bool StatusNotifierItem::hosted() const
{
    // All five must hold: a wish to publish, names on the bus, a watcher owner, its acceptance of
    // this item and a registered host.
    return published_ && onBus_ && watcherOwned_ && accepted_ && hostRegistered_;
}

void StatusNotifierItem::askForHost()
{
    if (!watcherOwned_)
        return;
    // The property is read through the standard Properties interface, so its value arrives wrapped
    // in a QDBusVariant.
    QDBusMessage get = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << WatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    whenAnswered(bus_.asyncCall(get, CallTimeoutMs), [this](const QDBusMessage& reply) {
        // A watcher that took the item and does not say otherwise is taken to have a host.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            hostRegistered_ = true;
            return;
        }
        const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        // A reply that is not a bool counts as a host; a bool false, and only that, means none.
        hostRegistered_ = value.metaType() != QMetaType::fromType<bool>() || value.toBool();
    });
}

void StatusNotifierItem::watcherOwned(bool owned)
{
    // The bump makes answers still on their way from the old owner stale. Those never decrement
    // pending_, so it starts again from zero.
    ++generation_;
    pending_ = 0;
    watcherOwned_ = owned;
    // A new owner knows nothing of this item, so host and acceptance are asked again.
    hostRegistered_ = false;
    accepted_ = false;
    if (owned) {
        askForHost();
        registerWithWatcher();
    }
    emit changed();
}

void StatusNotifierItem::registerWithWatcher()
{
    // Before publish() has put the names on the bus there is nothing to register; publish() makes
    // the call itself once it succeeds.
    if (!onBus_ || !watcherOwned_)
        return;
    QDBusMessage call = watcherCall(QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    whenAnswered(bus_.asyncCall(call, CallTimeoutMs), [this](const QDBusMessage& reply) {
        // An answer that arrives after unpublish() leaves accepted_ false, since onBus_ is checked
        // again at that point.
        accepted_ = reply.type() == QDBusMessage::ReplyMessage && onBus_;
    });
}

void StatusNotifierItem::publish()
{
    if (!bus_.isConnected())
        return;
    // The object first, so that the name is never there without it.
    onBus_ = bus_.registerObject(ItemPath, this, QDBusConnection::ExportAdaptors) &&
             bus_.registerService(serviceName_);
    if (!onBus_) {
        qWarning("kr572-panel: no StatusNotifierItem on the session bus: %s",
                 qPrintable(bus_.lastError().message()));
        // The && stops at the first failure, so this removes the object only when the service name
        // was refused.
        bus_.unregisterObject(ItemPath);
        return;
    }
    registerWithWatcher();
}

void StatusNotifierItem::unpublish()
{
    if (!onBus_)
        return;
    // The watcher forgets an item whose name goes.
    bus_.unregisterService(serviceName_);
    bus_.unregisterObject(ItemPath);
    onBus_ = false;
    // The item no longer counts as accepted, so hosted() turns false at once.
    accepted_ = false;
}

template <typename Done>
void StatusNotifierItem::whenAnswered(const QDBusPendingCall& call, Done done)
{
    ++pending_;
    // The watcher is parented to this item and deleted later in every case, stale answers
    // included.
    auto* watch = new QDBusPendingCallWatcher(call, this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, done, asked = generation_] {
        watch->deleteLater();
        // An answer from before the last owner change neither touches the flags nor emits changed.
        if (asked != generation_)
            return;
        --pending_;
        done(watch->reply());
        // changed comes after done, so listeners see the updated flags.
        emit changed();
    });
}

} // namespace kr572

#include "StatusNotifierItem.moc"

#include "settings/qt/QtSettingsStore.h"

#include "common/Failure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <optional>

#include <sys/statvfs.h>
#include <unistd.h>

namespace kr572 {

namespace {

// A write holds the lock for milliseconds: a lock file older than a second is a writer that died, perhaps before
// it could write its process id (an empty lock Qt would otherwise honour for half a minute, on the UI thread).
constexpr int LockTimeoutMs = 2000;
constexpr int StaleLockMs = 1000;

// Private copies live in folders of this name; one left by a process that was killed is removed later.
const QString ScratchPattern = QStringLiteral("kr572-settings-");
constexpr qint64 StaleScratchSeconds = 60;

// Where private copies may be made: the temporary folder, else the user's runtime folder, else beside the file
// itself, so that a full or unwritable temporary folder does not cost the user every setting.
QStringList scratchFolders(const QString& settingsPath)
{
    QStringList folders;
    // Qt gives an empty temporary folder when TMPDIR names one that does not exist.
    if (const QString temp = QDir::tempPath(); !temp.isEmpty())
        folders.append(temp);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        folders.append(QDir::cleanPath(runtime));
    folders.append(QFileInfo(settingsPath).absolutePath());
    folders.removeDuplicates();
    return folders;
}

void removeStaleScratch(const QString& settingsPath)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-StaleScratchSeconds);
    for (const QString& place : scratchFolders(settingsPath)) {
        const auto folders =
            QDir(place).entryInfoList({ScratchPattern + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo& folder : folders) {
            if (folder.ownerId() == ::getuid() && folder.lastModified() < before)
                QDir(folder.absoluteFilePath()).removeRecursively();
        }
    }
}

QString toQt(const std::string& text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// A character beyond Latin-1, typed into the file by hand, comes back as '?'.
std::string fromQt(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

[[noreturn]] void fail(const QString& what, const QString& reason)
{
    throw Failure((what + QStringLiteral(": ") + reason).toStdString());
}

// QSettings takes a slash or a backslash as a group separator, so such a name would address some other key.
QString settingName(const std::string& application, const std::string& section, const std::string& key,
                    const QString& what)
{
    if (application != QtSettingsStore::Application)
        fail(what, QStringLiteral("this file holds only the settings of %1").arg(QtSettingsStore::Application));
    const QString group = toQt(section);
    const QString name = toQt(key);
    for (const QString& part : {group, name}) {
        if (part.isEmpty() || part.contains(u'/') || part.contains(u'\\'))
            fail(what, QStringLiteral("\"%1\" cannot name a section or key").arg(part));
    }
    return group + u'/' + name;
}

// The reason the file system refused to create or replace the file; fallback is for when nothing more telling is
// found, such as Qt's own word for the error.
QString refusal(const QString& path, const QString& fallback)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString existing = folder;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();

    if (!QFileInfo(existing).isDir()) {
        if (existing == folder)
            return QStringLiteral("%1 is a file, not a folder").arg(folder);
        return QStringLiteral("the folder %1 cannot be made, because %2 is a file").arg(folder, existing);
    }
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0) {
        return existing == folder ? QStringLiteral("the folder is not writable")
                                  : QStringLiteral("the folder %1 is not writable").arg(existing);
    }
    if (QFileInfo(path).isDir())
        return QStringLiteral("a folder of that name is in the way");
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) == 0 && disk.f_bavail == 0)
        return QStringLiteral("the disk is full");
    return fallback.isEmpty() ? QStringLiteral("the file system refused it") : fallback;
}

// The file's bytes; none when it does not exist, which reads as an empty store.
QByteArray readFile(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (QFileInfo(path).isDir())
            fail(what, QStringLiteral("a folder of that name is in the way"));
        if (::access(QFile::encodeName(path).constData(), R_OK) != 0)
            fail(what, QStringLiteral("the file is not readable"));
        fail(what, file.errorString());
    }
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(what, file.errorString());
    return content;
}

// QSettings keeps every file it has opened in a process-wide cache, with any change that a failed sync left
// pending, and writes that change with the next sync of the same file, even one made for a read. So QSettings only
// ever sees a private copy made for one call, and the store alone reads and replaces the real file.
class Scratch {
public:
    Scratch(const QString& settingsPath, const QByteArray& content, const QString& what) : what_(what)
    {
        QString refused;
        for (const QString& place : scratchFolders(settingsPath)) {
            folder_.emplace(place + u'/' + ScratchPattern + QStringLiteral("XXXXXX"));
            if (folder_->isValid())
                break;
            if (refused.isEmpty())
                refused = QStringLiteral("%1: %2").arg(place, folder_->errorString());
            folder_.reset();
        }
        if (!folder_)
            fail(what_, QStringLiteral("no temporary folder could be made (%1)").arg(refused));
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
            fail(what_, QStringLiteral("its temporary copy could not be written: %1").arg(file.errorString()));
    }

    QString path() const { return folder_->filePath(QStringLiteral("572set32.conf")); }

    QByteArray content() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            fail(what_, QStringLiteral("its temporary copy could not be read: %1").arg(file.errorString()));
        return file.readAll();
    }

private:
    QString what_;
    std::optional<QTemporaryDir> folder_;
};

// A value in another form than one text: an unquoted comma makes a list, which is joined back; bytes and lists
// of texts pass, typed values left by other programs ("@Rect(...)", "@Variant(...)") do not.
std::optional<QString> asText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray());
    case QMetaType::QStringList:
        return value.toStringList().join(u',');
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& part : value.toList()) {
            const std::optional<QString> text = asText(part);
            if (!text)
                return std::nullopt;
            parts.append(*text);
        }
        return parts.join(u',');
    }
    default:
        return std::nullopt;
    }
}

} // namespace

QString QtSettingsStore::defaultPath()
{
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
    return QDir(folder).filePath(QStringLiteral("572set32.conf"));
}

QtSettingsStore::QtSettingsStore(const QString& filePath) : path_(QFileInfo(filePath).absoluteFilePath())
{
    removeStaleScratch(path_);
}

std::string QtSettingsStore::ReadSetting(const std::string& application, const std::string& section,
                                         const std::string& key, const std::string& defaultText)
{
    const QString what = QStringLiteral("Cannot read setting %1 from %2").arg(toQt(key), path_);
    const QString name = settingName(application, section, key, what);
    const QByteArray content = readFile(path_, what);
    if (content.isEmpty())
        return defaultText;

    Scratch scratch(path_, content, what);
    QSettings settings(scratch.path(), QSettings::IniFormat);
    const bool stored = settings.contains(name);
    const QVariant value = settings.value(name);
    if (settings.status() == QSettings::AccessError)
        fail(what, QStringLiteral("its temporary copy could not be read"));
    if (!stored) {
        // The key may have been on one of the lines that could not be read.
        if (settings.status() == QSettings::FormatError)
            fail(what, QStringLiteral("the file is damaged, and the setting is not among its readable lines"));
        return defaultText;
    }
    const std::optional<QString> text = asText(value);
    if (!text)
        fail(what, QStringLiteral("the stored value is not a text"));
    return fromQt(*text);
}

void QtSettingsStore::WriteSetting(const std::string& application, const std::string& section,
                                   const std::string& key, const std::string& text)
{
    const QString what = QStringLiteral("Cannot save setting %1 to %2").arg(toQt(key), path_);
    const QString name = settingName(application, section, key, what);
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        fail(what, refusal(path_, {}));

    // The same lock QSettings takes, so that two writers cannot lose each other's changes.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(StaleLockMs);
    if (!lock.tryLock(LockTimeoutMs)) {
        fail(what, refusal(path_, lock.error() == QLockFile::LockFailedError
                                      ? QStringLiteral("another program holds it locked")
                                      : QString()));
    }

    Scratch scratch(path_, readFile(path_, what), what);
    {
        QSettings settings(scratch.path(), QSettings::IniFormat);
        settings.setValue(name, toQt(text));
        settings.sync();
        if (settings.status() == QSettings::AccessError)
            fail(what, QStringLiteral("its temporary copy could not be written"));
    }
    const QByteArray content = scratch.content();

    // A temporary file renamed over the old one: a crash or power cut leaves the old file or the new, never half.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        fail(what, refusal(path_, file.errorString()));
}

} // namespace kr572

/*
 * AppManager keeps per-device state in separate maps (tray icons, names, current levels) beside
 * the JSON profile map, and joins them in warnIfLow. A level from updateDeviceBatteryValue updates
 * the device's icon, if any, and goes to LowBatteryWatch, which decides whether a normal or
 * critical warning is due; the Notifier then sends it under the device's name. Names come from
 * registerDeviceToTrary or registerToIndex, and a device with no name or with 托盘 unticked is never
 * warned about. Profile changes rerun watchChanged before ConfigStore saves the map.
 */
#include "appmanager.h"
#include "notifier.h"
#include "mysystemtrayicon.h"
#include "traywatch.h"

#include "../app/configstore.h"
#include "../devices/scancycle.h"
#include "../app/messagesink.h"
#include "../app/servicetakeover.h"

#include <QDebug>
#include <QDir>
#include <QFontDatabase>
#include <QJsonDocument>

// The lambda asks trayIcon for the device's current icon each time it is called, so icons added or
// removed later are seen. The message sink, config path and service control start as defaults; the
// setters below replace them.
AppManager::AppManager(QObject *parent)
    : QObject(parent),
      m_notifier(Notifier::create([this](const QString &id) -> QSystemTrayIcon * { return trayIcon(id); }, this)),
      m_messages(std::make_shared<MessageBoxSink>()),
      m_configPath(ConfigStore::defaultPath()),
      m_serviceControl(std::make_unique<ServiceControl>(ServiceControl::system()))
{
}

// Icons still present are left alone: the application object is gone by now.
AppManager::~AppManager() = default;

void AppManager::setMessageSink(std::shared_ptr<MessageSink> sink)
{
    m_messages = std::move(sink);
}

void AppManager::setConfigPath(const QString &path)
{
    m_configPath = path;
}

// Assigns into the object already owned rather than replacing the pointer.
void AppManager::setServiceControl(const ServiceControl &control)
{
    *m_serviceControl = control;
}

void AppManager::setEstimateOf(std::function<QString(const QString &)> estimateOf)
{
    m_estimateOf = std::move(estimateOf);
}

// m_profiles is replaced only when the store reports that the file was opened, yet the loaded map
// is returned either way. load fills m_unreadable with the reason the file could not be read.
QJsonObject AppManager::loadConfig()
{
    bool opened = false;
    const QJsonObject map = ConfigStore(*m_messages, m_configPath).load(&opened, &m_unreadable);
    if (opened)
        m_profiles = map;
    if (!m_unreadable.isEmpty())
        qWarning() << "Config file unreadable:" << m_configPath << m_unreadable;
    return map;
}

// When the file was unreadable, a copy must be kept before saving. If keeping fails, nothing is
// saved, so the old file is not overwritten. On success, m_unreadable is cleared, so only the
// first save shows this box.
void AppManager::saveConfig(const QJsonObject &map)
{
    const ConfigStore store(*m_messages, m_configPath);
    if (!m_unreadable.isEmpty()) {
        // The user's old choices must not vanish without a word.
        const QString kept = store.keepUnreadable();
        if (kept.isEmpty()) {
            m_messages->information(QStringLiteral("Save config failed"),
                                    QStringLiteral("%1 could not be read (%2), and no copy of it could be kept "
                                                   "beside it, so it was not replaced. Please check permissions.")
                                        .arg(QDir::toNativeSeparators(m_configPath), m_unreadable));
            return;
        }
        m_messages->information(QStringLiteral("Config file kept"),
                                QStringLiteral("%1 could not be read (%2). Its content was kept as %3; "
                                               "your choices are now saved in a new %1.")
                                    .arg(QDir::toNativeSeparators(m_configPath), m_unreadable,
                                         QDir::toNativeSeparators(kept)));
        m_unreadable.clear();
    }
    store.save(map);
}

void AppManager::loadFonts()
{
    // The path is relative to the current directory; if adding the font fails (-1), nothing more
    // happens.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("./qml/resource/SourceHanSans-Medium.otf"));
    if (id == -1)
        return;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    for (const QString &family : families)
        qDebug() << "Loaded font family:" << family;
}

void AppManager::stopBTAGService()
{
    ::stopBTAGService(*m_serviceControl, *m_messages);
}

MYSystemTrayIcon *AppManager::trayIcon(const QString &deviceId) const
{
    // Null for an unknown Id, and null too if the icon was already deleted, since the map holds
    // QPointers.
    return m_trayIcons.value(deviceId);
}

void AppManager::updateDeviceProfile(QString Id, QString Key, QVariant value)
{
    qDebug() << "updateDeviceProfile " << Id << "\tKey: " << Key << "\tValue:" << value;
    // watchChanged runs before the save so that ticking 托盘 on a device whose level is already low
    // warns at once.
    setProfileEntry(m_profiles, Id, Key, value);
    watchChanged();
    saveConfig(m_profiles);
}

void AppManager::updateDeviceProfiles(QString objstr)
{
    const QJsonObject map = QJsonDocument::fromJson(objstr.toUtf8()).object();
    qDebug() << "updateDeviceProfiles " << map;
    // The whole map is replaced, not merged.
    m_profiles = map;
    watchChanged();
    saveConfig(map);
}

void AppManager::registerDeviceToTrary(QString deviceId, QString deviceName)
{
    qDebug() << "registerDeviceToTrary: " << deviceId;
    // A non-empty name is remembered even when the icon already exists. An empty one falls back to
    // a name already known, for example one from registerToIndex.
    if (!deviceName.isEmpty())
        m_names.insert(deviceId, deviceName);
    else
        deviceName = m_names.value(deviceId);
    if (m_trayIcons.contains(deviceId))
        return;
    auto *icon = new MYSystemTrayIcon(deviceName); // owned here; deleted in unregisterDeviceFromTray
    // An icon added while the link runs shows the level already reported.
    const auto level = m_levels.constFind(deviceId);
    // A known level is shown at once and checked for a warning, which may now be due because the
    // device has a name.
    if (level != m_levels.cend()) {
        icon->updateBatteryValue(*level);
        warnIfLow(deviceId, *level);
    }
    icon->setVisible(true);
    m_trayIcons.insert(deviceId, icon);
    if (m_trayWatch)
        m_trayWatch->check();
}

void AppManager::watchTray()
{
    // Created once; later calls only check again.
    if (!m_trayWatch)
        m_trayWatch = new TrayWatch(&QSystemTrayIcon::isSystemTrayAvailable, this);
    m_trayWatch->check();
}

void AppManager::unregisterDeviceFromTray(QString deviceId)
{
    qDebug() << "unregisterDeviceFromTray: " << deviceId;
    // take removes the entry even when the icon is already gone.
    const QPointer<MYSystemTrayIcon> icon = m_trayIcons.take(deviceId);
    if (icon) {
        icon->hide();
        delete icon.data(); // directly: the icon consumes deferred deletion
    }
}

void AppManager::updateDeviceBatteryValue(QString deviceId, int value)
{
    // An unknown level is dropped so that watchChanged does not warn again with a stale value; it
    // is still passed to the icon and to warnIfLow.
    if (value == MYSystemTrayIcon::kLevelUnknown)
        m_levels.remove(deviceId);
    else
        m_levels.insert(deviceId, value);
    const QPointer<MYSystemTrayIcon> icon = m_trayIcons.value(deviceId);
    if (icon)
        icon->updateBatteryValue(value);
    warnIfLow(deviceId, value);
}

bool AppManager::watched(const QString &deviceId) const
{
    // A device with no profile, or no tray key, counts as unwatched.
    return m_profiles.value(deviceId).toObject().value(QStringLiteral("tray")).toBool();
}

void AppManager::registerToIndex(const QJsonObject &record)
{
    // A record with an empty Name changes nothing, and no icon is made.
    const QString name = record.value(QStringLiteral("Name")).toString();
    if (!name.isEmpty())
        m_names.insert(record.value(QStringLiteral("Id")).toString(), name);
}

// A device whose 托盘 box is unticked is no longer watched; ticked again,
// a level that is still low warns again, at once.
void AppManager::watchChanged()
{
    // Forgetting lets LowBatteryWatch treat the device afresh when it is ticked again; every
    // stored level is then checked again.
    for (const QString &id : m_watch.devices()) {
        if (!watched(id))
            m_watch.forget(id);
    }
    for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it)
        warnIfLow(it.key(), it.value());
}

void AppManager::warnIfLow(const QString &deviceId, int level)
{
    // A warning is titled with the device's own name, never its Id.
    if (!watched(deviceId) || !m_names.contains(deviceId))
        return;
    // None means no warning is due; Critical gives critical urgency, anything else normal.
    const LowBatteryWatch::Warning warning = m_watch.levelChanged(deviceId, level);
    if (warning == LowBatteryWatch::Warning::None)
        return;
    // For example, level 10 with the estimate 约剩 25 分钟 gives "电量低: 10%\n约剩 25 分钟".
    QString body = tr("电量低: ") + QString::number(level) + "%";
    const QString estimate = m_estimateOf ? m_estimateOf(deviceId) : QString();
    if (!estimate.isEmpty())
        body += QLatin1Char('\n') + estimate;
    // The server runs elsewhere: the picture goes by its absolute path.
    m_notifier->notify(deviceId, m_names.value(deviceId), body,
                       QDir::current().absoluteFilePath(MYSystemTrayIcon::pictureFor(level)),
                       warning == LowBatteryWatch::Warning::Critical ? Notifier::Urgency::Critical
                                                                     : Notifier::Urgency::Normal);
}

void AppManager::clearTrayIcons()
{
    // The keys are copied first because take changes the map inside the loop.
    const QStringList ids = m_trayIcons.keys();
    for (const QString &id : ids) {
        const QPointer<MYSystemTrayIcon> icon = m_trayIcons.take(id);
        if (icon) {
            icon->hide();
            delete icon.data();
        }
    }
}

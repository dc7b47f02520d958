/*
 * Lists the paired Bluetooth devices through the Win32Bluetooth calls and answers per-device
 * questions from what the last listing found. pairedDevices() opens every radio and keeps those
 * with an address. It throws kDeviceNotAvailable when none is switched on, gathers each radio's
 * authenticated devices under an Id built from radio and device address, reads the gateway's state
 * and, while the gateway holds the channel, adds Windows' battery levels for connected devices.
 * The result replaces m_devices under m_mutex, and isConnected() and rfcommServices() read that
 * map through knownOrThrow, so a pass must run first. Each log line for radios, gateway, level
 * source and service source is written only when its value changes.
 */
#include "windowsbluetooth.h"
#include "audiogateway.h"
#include "bluetoothaddress.h"
#include "knownlevels.h"
#include "nativebluetooth.h"
#include "sdplookup.h"
#include "win32error.h"
#include "winsockstreamsocket.h"

#include <QDebug>

#include <algorithm>

namespace platform::windows {

namespace {

// Gives every radio handle back, however the pass ends.
class RadioHandles
{
public:
    // The destructor closes each handle through the same Win32Bluetooth it was given, which must
    // outlive the guard; copying is deleted so no handle is closed twice.
    RadioHandles(Win32Bluetooth &system, QVector<HANDLE> handles) : m_system(system), m_handles(std::move(handles)) {}
    ~RadioHandles()
    {
        for (HANDLE radio : qAsConst(m_handles))
            m_system.closeRadio(radio);
    }
    RadioHandles(const RadioHandles &) = delete;
    RadioHandles &operator=(const RadioHandles &) = delete;

    const QVector<HANDLE> &handles() const { return m_handles; }

private:
    Win32Bluetooth &m_system;
    const QVector<HANDLE> m_handles;
};

// One usable radio of a pass: its handle (still owned by the guard), its address for building
// device Ids, and whether it is switched on.
struct Radio
{
    HANDLE handle = nullptr;
    quint64 address = 0;
    bool on = false;
};

} // namespace

WindowsBluetooth::WindowsBluetooth() : WindowsBluetooth(std::make_shared<NativeBluetooth>()) {}

// flushBoundMs goes only to the SDP look-up, which shares m_system with this object and with every
// socket it creates.
WindowsBluetooth::WindowsBluetooth(std::shared_ptr<Win32Bluetooth> system, int flushBoundMs)
    : m_system(std::move(system)), m_sdp(std::make_unique<SdpLookup>(m_system, flushBoundMs))
{
}

WindowsBluetooth::~WindowsBluetooth() = default;

// Compares with the text last logged, so repeated passes in the same state log nothing.
void WindowsBluetooth::noteRadios(const QString &state)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (state == m_radioState)
        return;
    m_radioState = state;
    qInfo().noquote() << "Windows Bluetooth:" << state;
}

QVector<DeviceInfo> WindowsBluetooth::pairedDevices()
{
    {
        // A pass that fails leaves no device of an earlier one behind.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Cleared before the radios are searched, so isConnected() and rfcommServices() after a
        // failing pass throw kDeviceNotAvailable instead of answering from a stale list.
        m_devices.clear();
    }
    QVector<HANDLE> handles;
    const DWORD found = m_system->findRadios(handles);
    // From here every exit, thrown or returned, closes whatever handles findRadios gave.
    const RadioHandles guard(*m_system, handles);
    if (handles.isEmpty()) {
        // No radio at all, a system without Bluetooth (Wine: "not
        // implemented") and a search that fails all mean Bluetooth that
        // cannot be used: the notice says so, the log once.
        QString why;
        // ERROR_SUCCESS with no handles counts as no radio, like ERROR_NO_MORE_ITEMS; only other
        // codes bring Windows' message text into the notice.
        if (found == ERROR_NO_MORE_ITEMS || found == ERROR_SUCCESS)
            why = QStringLiteral("No Bluetooth radio is present.");
        else if (found == ERROR_CALL_NOT_IMPLEMENTED)
            why = QStringLiteral("This system has no Bluetooth: ") + systemMessage(found);
        else
            why = QStringLiteral("The Bluetooth radios cannot be listed: ") + systemMessage(found);
        noteRadios(why);
        throw PlatformError(kDeviceNotAvailable, why);
    }

    QVector<Radio> radios;
    for (HANDLE handle : guard.handles()) {
        Radio radio{handle, 0, false};
        const DWORD error = m_system->radioAddress(handle, radio.address);
        if (error != ERROR_SUCCESS) {
            // Without its address the radio's devices could have no Id.
            qWarning().noquote() << "Windows Bluetooth: a radio without an address:" << systemMessage(error);
            continue;
        }
        radio.on = m_system->radioOn(handle);
        radios.append(radio);
    }
    // Only radios with an address are counted: with three handles, one without an address and one
    // switched on, the log reads "1 of 2".
    const auto on = std::count_if(radios.cbegin(), radios.cend(), [](const Radio &r) { return r.on; });
    if (on == 0) {
        const QString why = QStringLiteral("Every Bluetooth radio is switched off.");
        noteRadios(why);
        throw PlatformError(kDeviceNotAvailable, why);
    }
    noteRadios(QStringLiteral("%1 of %2 Bluetooth radios switched on.").arg(on).arg(radios.size()));

    QVector<DeviceInfo> devices;
    QHash<QString, Known> known;
    bool anyConnected = false;
    for (const Radio &radio : qAsConst(radios)) {
        QVector<Win32Bluetooth::Device> paired;
        const DWORD error = m_system->findDevices(radio.handle, paired);
        // ERROR_NO_MORE_ITEMS means a radio without paired devices, not a failure.
        if (error != ERROR_SUCCESS && error != ERROR_NO_MORE_ITEMS) {
            // A failure on a powered radio ends the whole pass, dropping the devices already
            // gathered from other radios.
            if (radio.on)
                throw win32Error(error);
            continue; // a switched-off radio may well refuse; none of its devices is reachable anyway
        }
        for (const Win32Bluetooth::Device &device : qAsConst(paired)) {
            if (!device.authenticated)
                continue; // remembered from a search, never paired
            const QString id = deviceId(radio.address, device.address);
            // The first radio to list an Id wins; a later duplicate is skipped so its connected
            // flag cannot replace the first.
            if (known.contains(id))
                continue;
            // Windows may still remember a device as connected on a radio
            // that has just been switched off.
            const bool connected = radio.on && device.connected;
            anyConnected = anyConnected || connected;
            known.insert(id, {device.address, connected});
            // The battery level starts at -1 and is filled in only by addKnownLevels; an unnamed
            // device is shown by its address text.
            devices.append({id, device.name.isEmpty() ? addressText(device.address) : device.name, -1});
        }
    }

    // Must come before addKnownLevels, which reads the m_gatewayHolds this sets to decide whether
    // Windows' levels are current.
    noteGateway();
    // Windows' level is news only for a headset that is connected now.
    if (anyConnected)
        addKnownLevels(devices, known);

    // Published only at the end of a pass that did not throw, so the per-device look-ups never see
    // a half-built map.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_devices = std::move(known);
    return devices;
}

void WindowsBluetooth::noteGateway()
{
    const bool holds = AudioGateway::holdsChannel(m_system->serviceState(AudioGateway::kService));
    std::unique_lock<std::mutex> lock(m_mutex);
    if (holds == m_gatewayHolds)
        return;
    m_gatewayHolds = holds;
    if (holds)
        qWarning() << "Windows Bluetooth: Windows' audio gateway (BTAGService) runs and holds every headset's "
                      "hands-free channel; no link of ours is tried while it does";
    else
        qInfo() << "Windows Bluetooth: Windows' audio gateway (BTAGService) has stopped; listened headsets are linked";
}

void WindowsBluetooth::addKnownLevels(QVector<DeviceInfo> &devices, const QHash<QString, Known> &known)
{
    {
        // Windows keeps its level current only while its gateway runs.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_gatewayHolds)
            return;
    }
    const QHash<quint64, KnownLevels::Level> levels = KnownLevels::read(*m_system);
    for (DeviceInfo &info : devices) {
        const Known device = known.value(info.id);
        if (!device.connected)
            continue;
        const KnownLevels::Level level = levels.value(device.address);
        info.batteryLevel = level.level;
        // A negative level gives an empty source and no log line, but the empty text is still
        // stored, so the next level that is found logs its source again.
        const QString source = level.level < 0 ? QString()
                                               : QStringLiteral("%1 (property type 0x%2)")
                                                     .arg(level.node)
                                                     .arg(level.propertyType, 0, 16);
        // The lock is taken per device for m_levelSource only; the level read above runs without
        // it.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!source.isEmpty() && m_levelSource.value(device.address) != source)
            qInfo().noquote() << "Windows Bluetooth: the level Windows knows of" << addressText(device.address)
                              << "is read from" << source;
        m_levelSource.insert(device.address, source);
    }
}

// Answers from the gateway state the last pass stored, not from a fresh read.
QString WindowsBluetooth::handsFreeHeldElsewhere()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_gatewayHolds ? AudioGateway::adviceText() : QString();
}

void WindowsBluetooth::watchChanges(std::function<void()> changed)
{
    // The callback goes straight to the system's service watch; no copy is kept here.
    m_system->watchService(AudioGateway::kService, std::move(changed));
}

// Returns a copy taken under the lock, so the caller keeps a consistent address and flag even if a
// new pass replaces m_devices.
WindowsBluetooth::Known WindowsBluetooth::knownOrThrow(const QString &deviceId) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto it = m_devices.constFind(deviceId);
    if (it == m_devices.constEnd())
        throw PlatformError(kDeviceNotAvailable, QStringLiteral("The device is not paired with this computer."));
    return *it;
}

bool WindowsBluetooth::isConnected(const QString &deviceId)
{
    return knownOrThrow(deviceId).connected;
}

QVector<RfcommService> WindowsBluetooth::rfcommServices(const QString &deviceId)
{
    // The connected flag goes to the SDP look-up with the address; an empty answer counts as no
    // readable records and falls back to the services Windows has enabled, whose failure throws.
    const Known device = knownOrThrow(deviceId);
    // The device's own records list hands-free even where the user switched
    // Windows' "Handsfree Telephony" off for it; the enabled list does not.
    QVector<QUuid> uuids = m_sdp->serviceClasses(device.address, device.connected);
    const bool ownRecords = !uuids.isEmpty();
    if (!ownRecords) {
        const DWORD error = m_system->installedServices(device.address, uuids);
        if (error != ERROR_SUCCESS)
            throw win32Error(error);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Logs on the first look-up of a device and whenever its source flips between SDP and Windows'
    // list.
    if (!m_ownRecords.contains(device.address) || m_ownRecords.value(device.address) != ownRecords) {
        m_ownRecords.insert(device.address, ownRecords);
        qInfo().noquote() << "Windows Bluetooth: the services of" << addressText(device.address) << "come from"
                          << (ownRecords ? "its own service records" : "the services Windows has enabled for it");
    }
    QVector<RfcommService> services;
    services.reserve(uuids.size());
    // Every service carries the same host name built from the address, which
    // WinsockStreamSocket::connect parses back; the UUID text is its service name, which connect
    // turns back into a QUuid.
    const QString host = hostName(device.address);
    for (const QUuid &uuid : qAsConst(uuids))
        services.append({uuid, uuidText(uuid), host}); // Windows looks the channel up when the stream connects
    return services;
}

std::unique_ptr<StreamSocket> WindowsBluetooth::createStreamSocket()
{
    // Each socket shares m_system, so the system calls stay alive as long as any socket does.
    return std::make_unique<WinsockStreamSocket>(m_system);
}

} // namespace platform::windows

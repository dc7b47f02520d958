#pragma once

#include "../bluetooth.h"

#include <QHash>
#include <memory>
#include <mutex>

namespace platform::windows {

class SdpLookup;
class Win32Bluetooth;

// Paired devices and hands-free streams through Windows' own Bluetooth
// interfaces (bthprops, Winsock's AF_BTH and SDP look-up, SetupAPI), with the
// battery level Windows knows while its audio gateway runs. One look at the
// radios, their devices and the gateway per pass: the per-device look-ups of
// a pass read what pairedDevices() found. While the gateway holds the
// hands-free channel, no link of ours races it.
class WindowsBluetooth : public Bluetooth
{
public:
    // The system's own calls.
    WindowsBluetooth();
    // Any stand-in for them; a flushed SDP look-up is waited for at most
    // flushBoundMs.
    explicit WindowsBluetooth(std::shared_ptr<Win32Bluetooth> system, int flushBoundMs = 5000);
    ~WindowsBluetooth() override;

    WindowsBluetooth(const WindowsBluetooth &) = delete;
    WindowsBluetooth &operator=(const WindowsBluetooth &) = delete;

    // Throws kDeviceNotAvailable when the radios cannot be listed, none is
    // there or none is switched on. Only paired (authenticated) devices are
    // listed; devices of a switched-off radio beside a powered one are
    // listed, never as connected.
    QVector<DeviceInfo> pairedDevices() override;
    bool isConnected(const QString &deviceId) override;
    // The services of the device's own RFCOMM service records (SDP); where
    // none can be read, the service classes Windows has enabled for it.
    // Each with the device's host name "(xx:xx:xx:xx:xx:xx)" and the service
    // UUID's text as the service name.
    QVector<RfcommService> rfcommServices(const QString &deviceId) override;
    std::unique_ptr<StreamSocket> createStreamSocket() override;
    // The advice while Windows' audio gateway holds the hands-free channel,
    // as the last pass found it.
    QString handsFreeHeldElsewhere() override;
    // Watches the audio gateway's service: a change asks for a cycle at once.
    void watchChanges(std::function<void()> changed) override;

private:
    struct Known
    {
        quint64 address = 0;
        bool connected = false; // and its radio switched on
    };
    // The device of the last pass; kDeviceNotAvailable for one it did not list.
    Known knownOrThrow(const QString &deviceId) const;
    // Logs the radios' state when it changes.
    void noteRadios(const QString &state);
    // Reads the gateway's state and logs it when it changes.
    void noteGateway();
    // Windows' levels for the connected devices; says once per headset
    // where its level was read.
    void addKnownLevels(QVector<DeviceInfo> &devices, const QHash<QString, Known> &known);

    const std::shared_ptr<Win32Bluetooth> m_system;
    const std::unique_ptr<SdpLookup> m_sdp;
    mutable std::mutex m_mutex;
    QHash<QString, Known> m_devices;       // Id -> device; m_mutex
    QString m_radioState;                  // as last logged; m_mutex
    bool m_gatewayHolds = false;           // m_mutex
    QHash<quint64, QString> m_levelSource; // as last logged, per device; m_mutex
    QHash<quint64, bool> m_ownRecords;     // whether the services came from SDP, as last logged; m_mutex
};

} // namespace platform::windows

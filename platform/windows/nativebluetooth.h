#pragma once

#include "win32bluetooth.h"

#include <memory>

namespace platform::windows {

class ServiceWatch;

// The system's own calls: bthprops (never bluetoothapis, whose stubs end the
// process under Wine), Winsock, the service control manager and SetupAPI.
class NativeBluetooth : public Win32Bluetooth
{
public:
    DWORD findRadios(QVector<HANDLE> &radios) override;
    void closeRadio(HANDLE radio) override;
    DWORD radioAddress(HANDLE radio, BTH_ADDR &address) override;
    bool radioOn(HANDLE radio) override;
    DWORD findDevices(HANDLE radio, QVector<Device> &devices) override;
    DWORD installedServices(BTH_ADDR device, QVector<QUuid> &services) override;
    int sdpRecords(BTH_ADDR device, bool flushCache, QVector<QByteArray> &records) override;
    DWORD serviceState(const QString &name) override;
    void watchService(const QString &name, std::function<void()> changed) override;
    QVector<DeviceNode> deviceNodes() override;
    SOCKET openRfcommSocket(int &error) override;
    int requireEncryption(SOCKET socket) override;
    int startConnect(SOCKET socket, const SOCKADDR_BTH &address) override;

    NativeBluetooth();
    ~NativeBluetooth() override;

private:
    bool m_winsock = false; // WSAStartup succeeded: the SDP look-ups may run, WSACleanup is owed
    std::unique_ptr<ServiceWatch> m_watch; // the GUI thread's
};

} // namespace platform::windows

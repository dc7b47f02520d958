#pragma once

// winsock2.h must come before windows.h, which would pull in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <ws2bth.h>

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVector>
#include <functional>

namespace platform::windows {

// The Win32 calls the Windows backend makes, each as thin as the call itself,
// so that tests can stand in for the system. Results are Win32 or Winsock
// error numbers (0 for success); nothing here throws, and the meaning of an
// error is left to the backend. Every call may come from any thread.
class Win32Bluetooth
{
public:
    // One paired device as BluetoothFindNextDevice gives it.
    struct Device
    {
        BTH_ADDR address = 0;
        QString name;
        bool connected = false;
        bool remembered = false;
        bool authenticated = false;
    };

    // One device node of the Bluetooth enumerator, with the battery level
    // property Windows keeps on it (-1 where the node has none, or one that
    // is not a whole number) and the property's type (DEVPROP_TYPE_*, 0
    // where there is none).
    struct DeviceNode
    {
        QString instanceId;
        int batteryLevel = -1;
        quint32 propertyType = 0;
    };

    virtual ~Win32Bluetooth() = default;

    // BluetoothFindFirstRadio/NextRadio: the open handles of the local radios,
    // each of which the caller gives back to closeRadio(). With none the
    // error is BluetoothFindFirstRadio's (ERROR_NO_MORE_ITEMS, or
    // ERROR_CALL_NOT_IMPLEMENTED where the system has no Bluetooth at all).
    virtual DWORD findRadios(QVector<HANDLE> &radios) = 0;
    virtual void closeRadio(HANDLE radio) = 0;

    // BluetoothGetRadioInfo: the radio's own address.
    virtual DWORD radioAddress(HANDLE radio, BTH_ADDR &address) = 0;

    // BluetoothIsConnectable: false while the radio is switched off.
    virtual bool radioOn(HANDLE radio) = 0;

    // BluetoothFindFirstDevice/NextDevice on the radio: the authenticated and
    // remembered devices, without an inquiry. ERROR_NO_MORE_ITEMS with none.
    // Only an authenticated device is paired; Windows remembers others it
    // has merely seen.
    virtual DWORD findDevices(HANDLE radio, QVector<Device> &devices) = 0;

    // BluetoothEnumerateInstalledServices: the service classes Windows has
    // enabled for the device.
    virtual DWORD installedServices(BTH_ADDR device, QVector<QUuid> &services) = 0;

    // WSALookupServiceBegin/Next in NS_BTH on the device, restricted to
    // RFCOMM, with LUP_RETURN_BLOB: the device's SDP records, one per
    // service, as Windows has them cached or, with flushCache, as the
    // device answers now (which pages it: seconds). A Winsock error number
    // when the look-up fails; WSA_E_NO_MORE or WSASERVICE_NOT_FOUND with none.
    virtual int sdpRecords(BTH_ADDR device, bool flushCache, QVector<QByteArray> &records) = 0;

    // OpenSCManagerW/OpenServiceW/QueryServiceStatus: the service's state now
    // (SERVICE_STOPPED, SERVICE_RUNNING, ...), 0 when it cannot be asked or
    // does not exist.
    virtual DWORD serviceState(const QString &name) = 0;

    // NotifyServiceStatusChangeW on a thread of its own: calls changed()
    // whenever the service's state changes, until it is called again (an
    // empty function only ends the watch) or the object is destroyed.
    // Systems that cannot tell do nothing.
    virtual void watchService(const QString &name, std::function<void()> changed)
    {
        Q_UNUSED(name)
        Q_UNUSED(changed)
    }

    // SetupDiGetClassDevsW/SetupDiEnumDeviceInfo/SetupDiGetDevicePropertyW:
    // the present nodes of the Bluetooth enumerator ("BTHENUM").
    virtual QVector<DeviceNode> deviceNodes() = 0;

    // socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM). INVALID_SOCKET with the
    // Winsock error in error when it fails.
    virtual SOCKET openRfcommSocket(int &error) = 0;

    // setsockopt(SOL_RFCOMM, SO_BTH_ENCRYPT): the link is encrypted before
    // it carries anything. 0 or a Winsock error.
    virtual int requireEncryption(SOCKET socket) = 0;

    // WSAEnumNetworkEvents: the socket's recorded events, with the error
    // each carries (FD_CLOSE's says why the channel ended); clears them and
    // resets the event object. 0 or SOCKET_ERROR (WSAGetLastError).
    virtual int networkEvents(SOCKET socket, WSAEVENT event, WSANETWORKEVENTS &events)
    {
        return WSAEnumNetworkEvents(socket, event, &events);
    }

    // connect() on a socket that is already non-blocking (WSAEventSelect):
    // 0, WSAEWOULDBLOCK while it goes on, or another Winsock error.
    virtual int startConnect(SOCKET socket, const SOCKADDR_BTH &address) = 0;
};

} // namespace platform::windows

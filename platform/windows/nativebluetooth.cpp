/*
 * Carries out the Win32Bluetooth calls against the real system. The constructor starts Winsock and
 * records whether that worked: the SDP look-ups need it, and the destructor owes WSACleanup. Radio
 * and device searches use the find-first/next pattern and leave the handles they return to the
 * caller. SDP records, service state and battery properties each come from their own API, with
 * buffers grown within fixed limits. At most one service watch exists at a time, and it ends
 * before Winsock is cleaned up.
 */
#include "nativebluetooth.h"
#include "bluetoothaddress.h"
#include "servicewatch.h"

#include <bluetoothapis.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <cstring>

namespace platform::windows {

namespace {

// Where Windows keeps the level its audio gateway read from a headset.
const DEVPROPKEY kBatteryLevelKey = {
    {0x104EA319, 0x6EE2, 0x4701, {0xBD, 0x47, 0x8D, 0xDB, 0xF4, 0x25, 0xBB, 0xE5}}, 2};

// RFCOMM's protocol UUID: the look-up then finds every service over RFCOMM.
const GUID kRfcommProtocol = {0x00000003, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

// The level as a whole number, from whichever integer type Windows stored.
int levelOf(DEVPROPTYPE type, const BYTE *data, DWORD size)
{
    // The argument only fixes the integer type to read. The stored size must match it exactly, so
    // a four-byte value declared as DEVPROP_TYPE_BYTE gives -1.
    auto read = [&](auto value) -> qint64 {
        if (size != sizeof value)
            return -1;
        // memcpy reads from the byte buffer without needing it to be aligned for the wider types.
        memcpy(&value, data, sizeof value);
        return qint64(value);
    };
    qint64 level = -1;
    switch (type) {
    case DEVPROP_TYPE_BYTE: level = read(quint8()); break;
    case DEVPROP_TYPE_SBYTE: level = read(qint8()); break;
    case DEVPROP_TYPE_UINT16: level = read(quint16()); break;
    case DEVPROP_TYPE_INT16: level = read(qint16()); break;
    case DEVPROP_TYPE_UINT32: level = read(quint32()); break;
    case DEVPROP_TYPE_INT32: level = read(qint32()); break;
    default: break;
    }
    // A signed type can yield a negative value, and any type can exceed 100, so both become -1:
    // SBYTE 0xFF reads as -1, and BYTE 80 stays 80.
    return level >= 0 && level <= 100 ? int(level) : -1;
}

} // namespace

NativeBluetooth::NativeBluetooth()
{
    WSADATA data;
    m_winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NativeBluetooth::~NativeBluetooth()
{
    // The watch is reset first so that its thread has been joined while the rest of this object
    // still stands.
    m_watch.reset();
    if (m_winsock)
        WSACleanup();
}

DWORD NativeBluetooth::findRadios(QVector<HANDLE> &radios)
{
    BLUETOOTH_FIND_RADIO_PARAMS params{};
    params.dwSize = sizeof params;
    HANDLE radio = nullptr;
    const HBLUETOOTH_RADIO_FIND find = BluetoothFindFirstRadio(&params, &radio);
    if (!find)
        return GetLastError();
    // BluetoothFindFirstRadio has already produced the first handle, so it is appended before the
    // first call to FindNext. Every handle appended here is the caller's to close.
    do
        radios.append(radio);
    while (BluetoothFindNextRadio(find, &radio));
    BluetoothFindRadioClose(find);
    return ERROR_SUCCESS;
}

void NativeBluetooth::closeRadio(HANDLE radio)
{
    CloseHandle(radio);
}

DWORD NativeBluetooth::radioAddress(HANDLE radio, BTH_ADDR &address)
{
    BLUETOOTH_RADIO_INFO info{};
    info.dwSize = sizeof info;
    const DWORD error = BluetoothGetRadioInfo(radio, &info);
    if (error == ERROR_SUCCESS)
        address = info.address.ullLong;
    return error;
}

bool NativeBluetooth::radioOn(HANDLE radio)
{
    return BluetoothIsConnectable(radio);
}

DWORD NativeBluetooth::findDevices(HANDLE radio, QVector<Device> &devices)
{
    BLUETOOTH_DEVICE_SEARCH_PARAMS params{};
    params.dwSize = sizeof params;
    params.fReturnAuthenticated = TRUE;
    params.fReturnRemembered = TRUE;
    // No inquiry is made, so only devices Windows already knows are listed, and no new ones are
    // searched for.
    params.fIssueInquiry = FALSE;
    params.hRadio = radio;
    BLUETOOTH_DEVICE_INFO info{};
    info.dwSize = sizeof info;
    const HBLUETOOTH_DEVICE_FIND find = BluetoothFindFirstDevice(&params, &info);
    if (!find)
        return GetLastError();
    do {
        // wcsnlen stops at the array's size, so a name that fills szName without a terminator is
        // still read within bounds.
        devices.append({info.Address.ullLong,
                        QString::fromWCharArray(info.szName, int(wcsnlen(info.szName, BLUETOOTH_MAX_NAME_SIZE))),
                        bool(info.fConnected), bool(info.fRemembered), bool(info.fAuthenticated)});
        // The struct is cleared and dwSize is set again before the next call, so no field from the
        // previous device can carry over into it.
        info = {};
        info.dwSize = sizeof info;
    } while (BluetoothFindNextDevice(find, &info));
    BluetoothFindDeviceClose(find);
    return ERROR_SUCCESS;
}

DWORD NativeBluetooth::installedServices(BTH_ADDR device, QVector<QUuid> &services)
{
    BLUETOOTH_DEVICE_INFO info{};
    info.dwSize = sizeof info;
    info.Address.ullLong = device;
    // The buffer starts with 16 entries. On ERROR_MORE_DATA it grows to the larger of the reported
    // count and double its size (for example 16 to 32 when 20 are reported). Once it reaches 4096
    // entries, ERROR_MORE_DATA is returned as the error.
    QVector<GUID> guids(16);
    for (;;) {
        DWORD count = DWORD(guids.size());
        // No radio handle: Windows looks at every radio for this address.
        const DWORD error = BluetoothEnumerateInstalledServices(nullptr, &info, &count, guids.data());
        if (error == ERROR_MORE_DATA && guids.size() < 4096) {
            guids.resize(qMax(int(count), guids.size() * 2)); // a longer list than the buffer held
            continue;
        }
        if (error != ERROR_SUCCESS)
            return error;
        // After success, count holds the number of GUIDs written, which can be fewer than the
        // buffer holds.
        for (DWORD i = 0; i < count; ++i)
            services.append(QUuid(guids[int(i)]));
        return ERROR_SUCCESS;
    }
}

int NativeBluetooth::sdpRecords(BTH_ADDR device, bool flushCache, QVector<QByteArray> &records)
{
    if (!m_winsock)
        return WSASYSNOTREADY;
    // The look-up context is the device's address in text form, from hostName. The wstring must
    // outlive WSALookupServiceBeginW, which reads it through lpszContext.
    std::wstring context = hostName(device).toStdWString();
    GUID protocol = kRfcommProtocol;
    WSAQUERYSETW query{};
    query.dwSize = sizeof query;
    query.dwNameSpace = NS_BTH;
    query.lpszContext = context.data();
    query.lpServiceClassId = &protocol;
    // Only the begin call carries LUP_FLUSHCACHE; each WSALookupServiceNextW below asks for the
    // blob alone.
    const DWORD flags = LUP_RETURN_BLOB | (flushCache ? LUP_FLUSHCACHE : 0);
    HANDLE lookup = nullptr;
    int error = 0;
    if (WSALookupServiceBeginW(&query, flags, &lookup) == SOCKET_ERROR) {
        error = WSAGetLastError();
    } else {
        // A result that does not fit yields WSAEFAULT with the needed size in size. The buffer
        // grows to exactly that size and the same result is fetched again. The size must be larger
        // than the buffer, which rules out an endless retry, and below 1 MiB.
        QByteArray buffer(4096, Qt::Uninitialized);
        for (;;) {
            DWORD size = DWORD(buffer.size());
            auto *result = reinterpret_cast<WSAQUERYSETW *>(buffer.data());
            if (WSALookupServiceNextW(lookup, LUP_RETURN_BLOB, &size, result) == SOCKET_ERROR) {
                const int next = WSAGetLastError();
                if (next == WSAEFAULT && int(size) > buffer.size() && size < (1u << 20)) {
                    buffer.resize(int(size));
                    continue;
                }
                // End of results is not an error. Any other failure is returned, though the
                // records appended before it stay in the list.
                if (next != WSA_E_NO_MORE && next != WSAENOMORE)
                    error = next;
                break;
            }
            // A result without a blob is skipped, so records holds only the blobs that were
            // returned.
            if (result->lpBlob && result->lpBlob->pBlobData)
                records.append(QByteArray(reinterpret_cast<const char *>(result->lpBlob->pBlobData),
                                          int(result->lpBlob->cbSize)));
        }
        // Every successful WSALookupServiceBeginW is paired with this end, whether the loop
        // stopped on the end of results or on an error.
        WSALookupServiceEnd(lookup);
    }
    return error;
}

DWORD NativeBluetooth::serviceState(const QString &name)
{
    // Returns 0 when the manager or the service cannot be opened or the query fails. Callers such
    // as AudioGateway::holdsChannel count 0 as no service at all.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return 0;
    DWORD state = 0;
    // QString's utf16() is null-terminated, so it serves directly as the wide service name.
    if (const SC_HANDLE service = OpenServiceW(manager, reinterpret_cast<LPCWSTR>(name.utf16()), SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

void NativeBluetooth::watchService(const QString &name, std::function<void()> changed)
{
    // Resetting first joins the old watch's thread before a new one starts, so two watches never
    // run at once.
    m_watch.reset(); // an empty function ends the watch
    if (changed)
        m_watch = std::make_unique<ServiceWatch>(name, std::move(changed));
}

QVector<Win32Bluetooth::DeviceNode> NativeBluetooth::deviceNodes()
{
    QVector<DeviceNode> nodes;
    // Only present nodes of the BTHENUM enumerator, of every class, are listed.
    const HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"BTHENUM", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return nodes;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // The index loop ends at the first index for which SetupDiEnumDeviceInfo fails, which includes
    // running past the last node.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        // The buffer has room for the longest Id plus its terminator. A node whose Id cannot be
        // read is left out entirely.
        if (!SetupDiGetDeviceInstanceIdW(set, &data, id, MAX_DEVICE_ID_LEN + 1, nullptr))
            continue;
        DeviceNode node{QString::fromWCharArray(id), -1, 0};
        DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
        // Every accepted integer type fits in eight bytes. A longer property makes the call fail,
        // so that node keeps -1 and type 0.
        BYTE value[8] = {};
        DWORD size = 0;
        if (SetupDiGetDevicePropertyW(set, &data, &kBatteryLevelKey, &type, value, sizeof value, &size, 0)) {
            node.propertyType = type;
            node.batteryLevel = levelOf(type, value, size);
        }
        // A node without the property is still listed, with level -1.
        nodes.append(node);
    }
    SetupDiDestroyDeviceInfoList(set);
    return nodes;
}

SOCKET NativeBluetooth::openRfcommSocket(int &error)
{
    const SOCKET socket = ::socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
    error = socket == INVALID_SOCKET ? WSAGetLastError() : 0;
    return socket;
}

int NativeBluetooth::requireEncryption(SOCKET socket)
{
    ULONG on = TRUE;
    // The caller is expected to set this before connecting, so that the link is encrypted before
    // it carries data.
    if (setsockopt(socket, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<const char *>(&on), sizeof on) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

int NativeBluetooth::startConnect(SOCKET socket, const SOCKADDR_BTH &address)
{
    // On a non-blocking socket, WSAEWOULDBLOCK comes back here as an ordinary error number for the
    // caller to interpret.
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == SOCKET_ERROR)
        return WSAGetLastError();
    return 0;
}

} // namespace platform::windows

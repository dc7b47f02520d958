// Stands in for Windows' bthprops.cpl under Wine, which has no Bluetooth:
// one radio that is switched on, a paired and connected headset that offers
// hands-free, and a phone that Windows only remembers (seen, never paired).
// Loaded in place of Wine's own with WINEDLLOVERRIDES=bthprops.cpl=n.
#include <windows.h>
#include <bluetoothapis.h>

#include <cwchar>

namespace {

// One listed device: its address, its name and the three flags that matches() compares with a
// search's fReturn flags.
struct StandIn
{
    BTH_ADDR address;
    const wchar_t *name;
    BOOL connected, remembered, authenticated;
};

// The headset has all three flags, so every kind of search finds it; the phone is only remembered,
// so only a search with fReturnRemembered set returns it.
const StandIn kDevices[] = {
    {0xe8abfa123456ull, L"Stand-in Headset", TRUE, TRUE, TRUE},
    {0x0a0b0c0d0e0full, L"Stand-in Phone", FALSE, TRUE, FALSE},
};
const BTH_ADDR kRadio = 0x001a7dda7113ull;
// The two services BluetoothEnumerateInstalledServices reports for the headset, written in
// audio-sink, hands-free order.
const GUID kHandsFree = {0x0000111e, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
const GUID kAudioSink = {0x0000110b, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};

// What a device-find handle points to: a copy of the caller's search parameters and the index in
// kDevices where the next fill resumes.
struct DeviceSearch
{
    BLUETOOTH_DEVICE_SEARCH_PARAMS params;
    size_t next;
};

// Any one requested flag is enough. A search for connected devices only returns the headset and
// skips the phone.
bool matches(const BLUETOOTH_DEVICE_SEARCH_PARAMS &params, const StandIn &device)
{
    return (params.fReturnAuthenticated && device.authenticated) || (params.fReturnRemembered && device.remembered)
        || (params.fReturnConnected && device.connected);
}

// next moves past skipped devices too, so each device comes back at most once per search. When the
// list runs out, ERROR_NO_MORE_ITEMS is set and FALSE returned.
BOOL fill(DeviceSearch *search, BLUETOOTH_DEVICE_INFO *info)
{
    while (search->next < sizeof kDevices / sizeof kDevices[0]) {
        const StandIn &device = kDevices[search->next++];
        if (!matches(search->params, device))
            continue;
        // dwSize is saved across the zeroing because the caller set it.
        const DWORD size = info->dwSize;
        ZeroMemory(info, sizeof *info);
        info->dwSize = size;
        info->Address.ullLong = device.address;
        info->fConnected = device.connected;
        info->fRemembered = device.remembered;
        info->fAuthenticated = device.authenticated;
        // Copying at most one less than the buffer leaves its last character zero from ZeroMemory,
        // so the name stays terminated.
        wcsncpy(info->szName, device.name, BLUETOOTH_MAX_NAME_SIZE - 1);
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

} // namespace

extern "C" {

// The returned handle is a heap int only so that BluetoothFindRadioClose has something to delete.
HBLUETOOTH_RADIO_FIND WINAPI BluetoothFindFirstRadio(BLUETOOTH_FIND_RADIO_PARAMS *, HANDLE *radio)
{
    *radio = CreateEventW(nullptr, TRUE, FALSE, nullptr); // a handle the caller closes
    return new int(0);
}

BOOL WINAPI BluetoothFindNextRadio(HBLUETOOTH_RADIO_FIND, HANDLE *)
{
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL WINAPI BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND find)
{
    delete static_cast<int *>(find);
    return TRUE;
}

DWORD WINAPI BluetoothGetRadioInfo(HANDLE, PBLUETOOTH_RADIO_INFO info)
{
    // Only the address and name are set; the rest of info is left as the caller passed it.
    info->address.ullLong = kRadio;
    wcsncpy(info->szName, L"Stand-in Radio", BLUETOOTH_MAX_NAME_SIZE - 1);
    return ERROR_SUCCESS;
}

BOOL WINAPI BluetoothIsConnectable(HANDLE)
{
    return TRUE;
}

HBLUETOOTH_DEVICE_FIND WINAPI BluetoothFindFirstDevice(BLUETOOTH_DEVICE_SEARCH_PARAMS *params,
                                                       BLUETOOTH_DEVICE_INFO *info)
{
    auto *search = new DeviceSearch{*params, 0};
    // If nothing matches, the search is freed and null returned, with ERROR_NO_MORE_ITEMS already
    // set by fill.
    if (fill(search, info))
        return search;
    delete search;
    return nullptr;
}

BOOL WINAPI BluetoothFindNextDevice(HBLUETOOTH_DEVICE_FIND find, BLUETOOTH_DEVICE_INFO *info)
{
    return fill(static_cast<DeviceSearch *>(find), info);
}

BOOL WINAPI BluetoothFindDeviceClose(HBLUETOOTH_DEVICE_FIND find)
{
    delete static_cast<DeviceSearch *>(find);
    return TRUE;
}

DWORD WINAPI BluetoothEnumerateInstalledServices(HANDLE, BLUETOOTH_DEVICE_INFO *info, DWORD *count, GUID *guids)
{
    // Windows installed both of the headset's services; the phone has none.
    const bool headset = info->Address.ullLong == kDevices[0].address;
    // A buffer is written only when it holds both services. For the headset, *count 1 with a
    // buffer writes nothing, sets *count to 2 and returns ERROR_MORE_DATA. A null buffer just
    // reports the count, with ERROR_SUCCESS.
    const DWORD have = headset ? 2 : 0;
    if (guids && *count >= have && headset) {
        guids[0] = kAudioSink;
        guids[1] = kHandsFree;
    }
    const DWORD given = *count;
    *count = have;
    return guids && given < have ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

} // extern "C"

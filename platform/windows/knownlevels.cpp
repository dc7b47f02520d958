/*
 * Reads the headset battery levels Windows stored on the Bluetooth enumerator's device nodes and
 * keys them by device address. Each node's instance Id goes through two recognisers, and a
 * hands-free node's level wins over one from the device's own node.
 */
#include "knownlevels.h"
#include "bluetoothaddress.h"
#include "win32bluetooth.h"

#include <QStringList>

namespace platform::windows {

namespace {

QStringList enumeratorParts(const QString &instanceId)
{
    // Only an Id with exactly three backslash-separated parts, the first being BTHENUM in any
    // case, is accepted. Anything else gives an empty list, which both recognisers treat as no
    // match.
    const QStringList parts = instanceId.split(QLatin1Char('\\'));
    if (parts.size() != 3 || parts[0].compare(QLatin1String("BTHENUM"), Qt::CaseInsensitive) != 0)
        return {};
    return parts;
}

} // namespace

bool KnownLevels::handsFreeNodeAddress(const QString &instanceId, quint64 &address)
{
    const QStringList parts = enumeratorParts(instanceId);
    if (parts.isEmpty() || !parts[1].startsWith(QLatin1String("{0000111e-0000-1000-8000-00805f9b34fb}"), Qt::CaseInsensitive))
        return false;
    // For 7&2b4b2a0e&0&E8ABFA123456_C00000000, cutting at the last "_" leaves
    // 7&2b4b2a0e&0&E8ABFA123456, and the text after the last "&" is E8ABFA123456. With no "&",
    // lastIndexOf gives -1, so mid(0) keeps the whole field.
    QString field = parts[2];
    const int underscore = field.lastIndexOf(QLatin1Char('_'));
    if (underscore >= 0)
        field.truncate(underscore);
    field = field.mid(field.lastIndexOf(QLatin1Char('&')) + 1);
    return parseHostName(field, address);
}

bool KnownLevels::deviceNodeAddress(const QString &instanceId, quint64 &address)
{
    const QStringList parts = enumeratorParts(instanceId);
    if (parts.isEmpty() || !parts[1].startsWith(QLatin1String("Dev_"), Qt::CaseInsensitive))
        return false;
    // Dev_E8ABFA123456 loses its four-character prefix, which leaves E8ABFA123456.
    return parseHostName(parts[1].mid(4), address);
}

QHash<quint64, KnownLevels::Level> KnownLevels::read(Win32Bluetooth &system)
{
    QHash<quint64, Level> levels;
    QHash<quint64, Level> deviceNodes;
    for (const Win32Bluetooth::DeviceNode &node : system.deviceNodes()) {
        // A node without the property carries -1, so it is dropped here along with any value
        // outside 0 to 100.
        if (node.batteryLevel < 0 || node.batteryLevel > 100)
            continue;
        quint64 address = 0;
        const Level level{node.batteryLevel, node.instanceId, node.propertyType};
        // If a hands-free address occurs twice, QHash::insert replaces the earlier value, so the
        // node enumerated last wins.
        if (handsFreeNodeAddress(node.instanceId, address))
            levels.insert(address, level);
        else if (deviceNodeAddress(node.instanceId, address))
            deviceNodes.insert(address, level);
    }
    // Device-node levels are held back until every hands-free node is in, so they only fill
    // addresses that no hands-free node gave.
    for (auto it = deviceNodes.cbegin(); it != deviceNodes.cend(); ++it) {
        if (!levels.contains(it.key()))
            levels.insert(it.key(), it.value());
    }
    return levels;
}

} // namespace platform::windows

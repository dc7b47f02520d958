#pragma once

#include <QByteArray>
#include <QUuid>
#include <QVector>

namespace platform {

// One service record as a device's SDP server sends it: a sequence of
// attribute Id and value pairs in SDP's data element encoding. The bytes
// come from the device, so nothing in them is trusted: every length is
// checked against what is there, and only the two levels that hold the
// service classes are read, without recursion.
class SdpRecord
{
public:
    // The record's ServiceClassIDList (attribute 0x0001): its UUIDs in the
    // record's order, the most specific class first, 16- and 32-bit UUIDs
    // widened with Bluetooth's base UUID. Empty when the record has none or
    // cannot be read.
    static QVector<QUuid> serviceClasses(const QByteArray &record);

    // The first of them, or a null UUID.
    static QUuid serviceClass(const QByteArray &record);
};

} // namespace platform

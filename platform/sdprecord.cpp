/*
 * Parses a Bluetooth SDP record to find the service-class UUIDs. readElement decodes one data
 * element header, with the type in the upper five bits and the size index in the lower three, and
 * checks it fits its enclosing range. serviceClasses walks the top-level attribute sequence for
 * the ServiceClassIdList. Any malformed element makes the whole result empty.
 */
#include "sdprecord.h"

namespace platform {

namespace {

enum ElementType : quint8 { Nil = 0, Unsigned = 1, Uuid = 3, Sequence = 6 };

constexpr quint16 kServiceClassIdList = 0x0001;

// One data element: its type and where its value lies in the record.
struct Element
{
    quint8 type = 0;
    int begin = 0; // the value's first byte
    int size = 0;  // the value's length
};

quint32 bigEndian(const QByteArray &bytes, int at, int length)
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Reads the element that starts at 'at'; false when it does not fit in [at, end).
bool readElement(const QByteArray &bytes, int at, int end, Element &element)
{
    if (at >= end)
        return false;
    const quint8 header = quint8(bytes[at]);
    element.type = header >> 3;
    const int sizeIndex = header & 7;
    int pos = at + 1;
    qint64 size = 0;
    // Example: header 0x35 has type 6 (a sequence) and size index 5, so its length is in the next
    // single byte.
    if (element.type == Nil) {
        size = 0; // a nil element has no value, whatever its size bits say
    } else if (sizeIndex <= 4) {
        // Size indexes 0 to 4 mean values of 1, 2, 4, 8 or 16 bytes.
        size = qint64(1) << sizeIndex;
    } else {
        const int lengthBytes = 1 << (sizeIndex - 5); // 1, 2 or 4
        if (end - pos < lengthBytes)
            return false;
        // At most 4 bytes, so the size fits in qint64 before it is compared against the remaining
        // room.
        size = bigEndian(bytes, pos, lengthBytes);
        pos += lengthBytes;
    }
    if (size > end - pos)
        return false;
    element.begin = pos;
    element.size = int(size);
    return true;
}

QUuid uuidOf(const QByteArray &bytes, const Element &element, bool &ok)
{
    ok = true;
    if (element.size == 2 || element.size == 4) {
        // Bluetooth's base UUID, 0000xxxx-0000-1000-8000-00805f9b34fb.
        return QUuid(bigEndian(bytes, element.begin, element.size), 0x0000, 0x1000, 0x80, 0x00, 0x00, 0x80, 0x5f,
                     0x9b, 0x34, 0xfb);
    }
    if (element.size == 16)
        return QUuid::fromRfc4122(bytes.mid(element.begin, 16));
    ok = false;
    return {};
}

} // namespace

QVector<QUuid> SdpRecord::serviceClasses(const QByteArray &record)
{
    Element top;
    if (!readElement(record, 0, record.size(), top) || top.type != Sequence)
        return {};
    const int end = top.begin + top.size;
    int at = top.begin;
    // Attributes alternate a 16-bit unsigned id and a value of any type; values of other
    // attributes are skipped.
    while (at < end) {
        Element id, value;
        if (!readElement(record, at, end, id) || id.type != Unsigned || id.size != 2)
            return {};
        if (!readElement(record, id.begin + id.size, end, value))
            return {};
        at = value.begin + value.size;
        if (bigEndian(record, id.begin, 2) != kServiceClassIdList)
            continue;
        if (value.type != Sequence)
            return {};
        QVector<QUuid> classes;
        const int listEnd = value.begin + value.size;
        for (int item = value.begin; item < listEnd;) {
            Element uuid;
            bool ok = false;
            if (!readElement(record, item, listEnd, uuid) || uuid.type != Uuid)
                return {};
            // Any element in the list that is not a UUID, or a UUID of an unusual size, empties
            // the result.
            classes.append(uuidOf(record, uuid, ok));
            if (!ok)
                return {};
            item = uuid.begin + uuid.size;
        }
        return classes;
    }
    return {};
}

QUuid SdpRecord::serviceClass(const QByteArray &record)
{
    const QVector<QUuid> classes = serviceClasses(record);
    // A record without the attribute, or with an empty list, gives the null QUuid.
    return classes.isEmpty() ? QUuid() : classes.first();
}

} // namespace platform

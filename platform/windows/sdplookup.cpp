/*
 * Turns a device's SDP records into the first service class of each record, using Windows' cache
 * first. Where that yields nothing and the device is connected, it starts a flushed look-up on its
 * own thread and waits a bounded time for it. A flush that is still running stays in m_flushes,
 * and a later pass collects it through takeFinished. m_lastFlush spaces flushes of one device
 * apart, and m_mutex lets only one pass run at a time.
 */
#include "sdplookup.h"
#include "win32bluetooth.h"

#include "../sdprecord.h"

#include <chrono>

namespace platform::windows {

SdpLookup::SdpLookup(std::shared_ptr<Win32Bluetooth> system, int flushBoundMs, qint64 flushRetryMs)
    : m_system(std::move(system)), m_flushBoundMs(flushBoundMs), m_flushRetryMs(flushRetryMs)
{
}

SdpLookup::~SdpLookup()
{
    // The finished flag is read under the result's mutex, and the lock is released before the
    // thread is joined or detached. An unfinished thread is detached; it holds its own shared
    // pointers to the system and the result, so it needs nothing from this object.
    for (const std::shared_ptr<Flush> &flush : qAsConst(m_flushes)) {
        std::unique_lock<std::mutex> lock(flush->result->mutex);
        const bool finished = flush->result->finished;
        lock.unlock();
        if (finished)
            flush->thread.join();
        else
            flush->thread.detach();
    }
}

QVector<QUuid> SdpLookup::classesOf(int error, const QVector<QByteArray> &records)
{
    QVector<QUuid> classes;
    // A failed look-up yields no classes even if some records were collected first. A record whose
    // class reads as null is skipped.
    if (error != 0)
        return classes;
    for (const QByteArray &record : records) {
        const QUuid serviceClass = SdpRecord::serviceClass(record);
        if (!serviceClass.isNull())
            classes.append(serviceClass);
    }
    return classes;
}

bool SdpLookup::takeFinished(quint64 address, QVector<QUuid> &classes)
{
    const auto it = m_flushes.find(address);
    if (it == m_flushes.end())
        return false;
    const std::shared_ptr<Flush> flush = *it;
    std::unique_lock<std::mutex> lock(flush->result->mutex);
    // A flush still running leaves its entry in place and classes untouched.
    if (!flush->result->finished)
        return false;
    classes = classesOf(flush->result->error, flush->result->records);
    lock.unlock();
    // The thread has already set finished, so this join only waits for it to return.
    flush->thread.join();
    m_flushes.erase(it);
    return true;
}

QVector<QUuid> SdpLookup::serviceClasses(quint64 address, bool connected)
{
    std::unique_lock<std::mutex> pass(m_mutex);
    QVector<QByteArray> records;
    const int error = m_system->sdpRecords(address, false, records);
    QVector<QUuid> classes = classesOf(error, records);
    if (!classes.isEmpty())
        return classes;
    // The pass stops here in three cases: an earlier flush has just been collected (its classes,
    // possibly empty), the device is not connected, or a flush is still running. No second flush
    // is ever started for the same address.
    if (takeFinished(address, classes) || !connected || m_flushes.contains(address))
        return classes;
    // The first use creates an invalid timer, which lets the flush start. With flushRetryMs 300000
    // and the last flush started 60 s ago, the pass returns empty.
    QElapsedTimer &last = m_lastFlush[address];
    if (last.isValid() && last.elapsed() < m_flushRetryMs)
        return classes;
    // The timer starts before the thread does, so a flush that fails or never ends still counts
    // against the retry interval.
    last.start();

    auto flush = std::make_shared<Flush>();
    flush->result = std::make_shared<Result>();
    // The thread holds what it needs itself, so that it may outlive this object.
    flush->thread = std::thread([system = m_system, result = flush->result, address] {
        QVector<QByteArray> found;
        const int error = system->sdpRecords(address, true, found);
        std::unique_lock<std::mutex> lock(result->mutex);
        result->error = error;
        result->records = std::move(found);
        result->finished = true;
        result->done.notify_all();
    });
    m_flushes.insert(address, flush);
    {
        std::unique_lock<std::mutex> lock(flush->result->mutex);
        // The wait ends when the thread sets finished or after flushBoundMs. The predicate guards
        // against spurious wake-ups and against a thread that finished before the wait began.
        flush->result->done.wait_for(lock, std::chrono::milliseconds(m_flushBoundMs),
                                     [&] { return flush->result->finished; });
    }
    // If the bound ran out, this finds nothing and classes stays empty; the entry stays in
    // m_flushes for a later pass.
    takeFinished(address, classes);
    return classes;
}

} // namespace platform::windows

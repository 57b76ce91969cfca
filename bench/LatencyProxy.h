#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// A TCP relay on loopback that holds every chunk it reads for a set delay before passing it on, in
// each direction: a database a network away, for the benchmark. One thread serves every connection.
class LatencyProxy {
public:
    LatencyProxy(std::string targetHost, uint16_t targetPort);
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy &) = delete;
    LatencyProxy &operator=(const LatencyProxy &) = delete;

    // Listens on 127.0.0.1 (a free port) and starts relaying; false when it cannot listen.
    bool start();
    uint16_t port() const { return m_port; }
    // The hold of each chunk in one direction (half the round trip); applies to chunks read after.
    void setOneWayDelayMicroseconds(int64_t us) { m_delayUs.store(us); }
    // Chunks read from clients so far: about one a request that waits for its answer.
    uint64_t clientChunks() const { return m_clientChunks.load(); }
    // Time the chunks were held in both directions so far, read to written, in microseconds, and
    // how many were: on a busy machine a timed hold lasts longer than it was set to.
    uint64_t heldMicroseconds() const { return m_heldUs.load(); }
    uint64_t heldChunks() const { return m_heldChunks.load(); }

private:
    void loop();

    std::string m_host;
    uint16_t m_targetPort;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int64_t> m_delayUs{0};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_clientChunks{0};
    std::atomic<uint64_t> m_heldUs{0};
    std::atomic<uint64_t> m_heldChunks{0};
    std::thread m_thread;
};

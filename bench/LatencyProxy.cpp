/*
 * Relays TCP connections from a loopback port to the target, queueing what it reads and writing it
 * on once its hold has passed. One thread accepts, reads and writes: loop() rebuilds its poll list
 * each round, sleeps until a socket stirs or the next chunk is due, then runs readInto() and
 * writeDue() for both directions of each connection. Callers share with it just the atomic delay,
 * stop flag and counters; the port is set by start() before the thread exists. The destructor sets
 * the flag, wakes the poll through a pipe and joins before closing the descriptors.
 */
#include "LatencyProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// `due` is fixed when the chunk is read, so a later change of the delay leaves queued chunks
// alone. `sent` counts the bytes already written, as a write may take only part of them.
struct Chunk {
    Clock::time_point read;
    Clock::time_point due;
    std::vector<char> bytes;
    size_t sent = 0;
};

// One direction of a connection: what was read from `from`, waiting to be written to `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    bool ended = false; // `from` closed: `to` closes once the queue is written
    size_t slot = 0;    // its entry in the poll list
};

struct Connection {
    Direction up;   // client to server
    Direction down; // server to client
    bool dead = false;
};

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Without this, Nagle's algorithm could hold back small writes and add to the set delay.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectTo(const char *host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what is there into the direction's queue; false when its source is closed.
bool readInto(Direction &d, std::chrono::microseconds delay) {
    char buffer[65536];
    const ssize_t n = read(d.from, buffer, sizeof buffer);
    if (n > 0) {
        const Clock::time_point now = Clock::now();
        // A chunk read at t with a delay of 1000 us is due at t + 1 ms.
        d.queue.push_back({now, now + delay, std::vector<char>(buffer, buffer + n), 0});
        return true;
    }
    // A read of 0 bytes is the end of the stream and gives false; EAGAIN and EINTR mean nothing
    // came this time.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes the chunks that are due, adding up how long each was held; false when the destination failed.
bool writeDue(Direction &d, std::atomic<uint64_t> &heldUs, std::atomic<uint64_t> &heldChunks) {
    const Clock::time_point now = Clock::now();
    // Testing just the front keeps the byte order: after the delay drops from 1000 to 0, a newer
    // chunk may be due before the one ahead of it, and must wait.
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk &c = d.queue.front();
        const ssize_t n = write(d.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        // After a partial write the chunk stays at the front, and `sent` above 0 makes the loop
        // ask for POLLOUT.
        c.sent += size_t(n);
        if (c.sent < c.bytes.size())
            return true;
        heldUs.fetch_add(
            uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.read).count()));
        heldChunks.fetch_add(1);
        d.queue.pop_front();
    }
    return true;
}

} // namespace

LatencyProxy::LatencyProxy(std::string targetHost, uint16_t targetPort)
    : m_host(std::move(targetHost)), m_targetPort(targetPort) {}

LatencyProxy::~LatencyProxy() {
    m_stop.store(true);
    if (m_wake[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
}

bool LatencyProxy::start() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0 || pipe(m_wake) != 0)
        return false;
    const int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(m_listener, 64) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return false;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { loop(); });
    return true;
}

void LatencyProxy::loop() {
    std::list<Connection> connections;
    while (!m_stop.load()) {
        // Entries 0 and 1 are fixed, so a `slot` of 0 cannot belong to a direction and marks one
        // not polled yet.
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
        for (Connection &c : connections)
            for (Direction *d : {&c.up, &c.down}) {
                short events = d->ended ? 0 : POLLIN;
                if (!d->queue.empty()) {
                    // POLLOUT is asked for only after a partial write: an idle socket is normally
                    // writable and would end the wait before the chunk is due.
                    if (d->queue.front().sent > 0)
                        events |= POLLOUT;
                    next = std::min(next, d->queue.front().due);
                }
                d->slot = fds.size();
                fds.push_back({d->from, events, 0});
                if (events & POLLOUT)
                    fds.push_back({d->to, POLLOUT, 0});
            }
        // An overdue chunk gives a zero wait. ppoll takes nanoseconds, where poll's whole
        // milliseconds would be coarse against a 1 ms hold.
        const auto wait = std::max(std::chrono::nanoseconds(0), next - Clock::now());
        const timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client >= 0) {
                const int server = connectTo(m_host.c_str(), m_targetPort);
                if (server < 0) {
                    close(client);
                } else {
                    setNonBlocking(client);
                    setNonBlocking(server);
                    Connection &c = connections.emplace_back();
                    c.up.from = client;
                    c.up.to = server;
                    c.down.from = server;
                    c.down.to = client;
                }
            }
        }
        const std::chrono::microseconds delay(m_delayUs.load());
        for (Connection &c : connections)
            for (Direction *d : {&c.up, &c.down}) {
                if (d->slot == 0)
                    continue; // accepted in this round
                const pollfd &p = fds[d->slot];
                const size_t queued = d->queue.size();
                if (!d->ended && (p.revents & (POLLIN | POLLHUP | POLLERR)) && !readInto(*d, delay))
                    d->ended = true;
                if (d == &c.up && d->queue.size() > queued)
                    m_clientChunks.fetch_add(1);
                // Tried in each round whatever the poll reported, since a chunk coming due shows
                // as a timeout. With no delay a chunk leaves in the round that read it.
                if (!writeDue(*d, m_heldUs, m_heldChunks))
                    c.dead = true;
                if (d->ended && d->queue.empty())
                    c.dead = true;
            }
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->dead) {
                // `down` holds the same two sockets swapped, so closing those of `up` closes each
                // once.
                close(it->up.from);
                close(it->up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Connection &c : connections) {
        close(c.up.from);
        close(c.up.to);
    }
}

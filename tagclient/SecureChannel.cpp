/*
 * Carries binary OPC UA requests and responses over one TCP connection, with security mode None.
 * Opening runs in a fixed order: connect the socket, exchange Hello and Acknowledge to settle the
 * buffer sizes, then obtain a channel id and token. Each call then sends its request in numbered
 * chunks and reads chunks until the answer with its request id is whole, renewing the token first
 * when it is due. Channel renewals, calls and the closing message draw on the same sequence and
 * request counters. A timeout or a framing error in mid-stream closes the socket, and a closed
 * socket is marked by a descriptor of -1.
 */
#include "SecureChannel.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tagclient::ua {

namespace {

// A deadline already past gives 0, so poll checks once without waiting instead of taking a
// negative value as "wait forever". The cap of 1 << 30 keeps the result within int.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits for the socket to become ready; false on timeout.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // The time left is worked out again on each turn, so a signal that interrupts poll does not
    // lengthen the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, remainingMs(deadline));
        // Errors and hang-ups also count as ready; the caller's next socket call then reports what
        // happened.
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw UaError(status::BadCommunicationError, std::string("poll: ") + std::strerror(errno));
    }
}

} // namespace

// Writes the fields in wire order, right after the request's type id, which the caller has to
// write first.
void writeRequestHeader(Writer &w, const NodeId &authenticationToken, std::uint32_t requestHandle,
                        std::uint32_t timeoutHintMs) {
    w.nodeId(authenticationToken);
    w.i64(dateTimeNow());
    w.u32(requestHandle);
    w.u32(0); // no diagnostics
    w.nullString();
    w.u32(timeoutHintMs);
    w.emptyExtensionObject();
}

// Reads the type id and the common header, leaving the reader at the first field of the service's
// own response. The header is consumed whole before anything is judged, because the result code
// lies inside it.
void readResponseHeader(Reader &r, std::uint32_t expectedTypeId, const char *service) {
    NodeId type = r.nodeId();
    r.i64(); // timestamp
    r.u32(); // request handle
    std::uint32_t result = r.u32();
    r.skipDiagnosticInfo();
    std::size_t strings = r.arrayLength(4);
    for (std::size_t i = 0; i < strings; ++i)
        r.optString();
    r.skipExtensionObject();
    // A fault has its own type id, so it is tested before the expected type; otherwise the
    // server's status would be lost behind a decoding error.
    if (type == NodeId::number(0, typeids::ServiceFault))
        throw UaError(result, std::string(service) + ": the server answered " + status::describe(result));
    if (type != NodeId::number(0, expectedTypeId))
        throw DecodeError(std::string(service) + ": unexpected response type " + type.toString());
    if (status::isBad(result))
        throw UaError(result, std::string(service) + ": " + status::describe(result));
}

// Runs on the first eight bytes alone, so that an oversized length is refused before receiveChunk
// allocates memory for it.
ChunkHeader checkChunkHeader(std::span<const std::uint8_t> eight, std::uint32_t receiveBufferSize) {
    ChunkHeader h = decodeChunkHeader(eight);
    if (h.size > receiveBufferSize)
        throw UaError(status::BadTcpMessageTooLarge, "the server sent a chunk larger than agreed");
    return h;
}

ServerError decodeErrorMessage(std::span<const std::uint8_t> body) {
    Reader r(body);
    ServerError e;
    e.status = r.u32();
    e.reason = r.string();
    return e;
}

Acknowledge decodeAcknowledge(std::span<const std::uint8_t> body) {
    Reader r(body);
    Acknowledge a;
    a.protocolVersion = r.u32();
    a.receiveBufferSize = r.u32();
    a.sendBufferSize = r.u32();
    a.maxMessageSize = r.u32();
    a.maxChunkCount = r.u32();
    return a;
}

// Takes a complete chunk, header included, and throws unless it is a single final "OPN" chunk of
// exactly the stated size. The fields without a variable are read just to move the reader on to
// the next one.
OpenedChannel decodeOpenSecureChannelResponse(std::span<const std::uint8_t> chunk) {
    Reader r(chunk);
    ChunkHeader h = decodeChunkHeader(r.raw(ChunkHeaderSize));
    if (h.messageType != "OPN" || h.chunkType != 'F')
        throw DecodeError("expected OpenSecureChannel response, got " + h.messageType);
    if (h.size != chunk.size())
        throw DecodeError("chunk size does not match its header");
    OpenedChannel o;
    std::uint32_t channel = r.u32();
    r.optString(); // policy
    r.optString(); // sender certificate
    r.optString(); // thumbprint
    r.u32();       // sequence number
    o.requestId = r.u32();
    readResponseHeader(r, typeids::OpenSecureChannelResponse, "OpenSecureChannel");
    r.u32(); // server protocol version
    o.channelId = r.u32();
    o.tokenId = r.u32();
    r.i64(); // created at
    o.lifetimeMs = r.u32();
    r.optString(); // server nonce
    // The channel id comes twice, once in front of the security header and once in the token, and
    // the two must agree before the caller adopts it.
    if (o.channelId != channel)
        throw DecodeError("secure channel ids differ");
    return o;
}

// Feeds one chunk of a response to the assembler. The channel is checked before the request id, so
// a chunk from another channel is an error, while one for another request on this channel is
// merely skipped.
ResponseCollector::Result ResponseCollector::add(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < ChunkHeaderSize)
        throw DecodeError("chunk shorter than its header");
    ChunkHeader h = decodeChunkHeader(chunk.first(ChunkHeaderSize));
    if (h.messageType != "MSG")
        throw DecodeError("unexpected " + h.messageType + " message");
    SymmetricChunk c = decodeSymmetricChunk(chunk);
    if (c.channelId != channelId_)
        throw DecodeError("message for another secure channel");
    if (c.requestId != requestId_)
        return Result::Skipped; // the answer to an earlier request that was given up
    switch (assembler_.add(c.chunkType, c.body)) {
    case MessageAssembler::Result::Incomplete:
        return Result::Incomplete;
    case MessageAssembler::Result::Complete:
        return Result::Complete;
    case MessageAssembler::Result::Aborted:
        return Result::Aborted;
    }
    return Result::Incomplete;
}

SecureChannel::~SecureChannel() {
    close();
}

// The earlier of the per-operation timeout and the optional call deadline: with a timeout of 5000
// ms and a call deadline 2 s away, the result is 2 s away. open() and call() take it once and pass
// it down, so their steps share one allowance.
SecureChannel::Clock::time_point SecureChannel::deadline() const {
    auto until = Clock::now() + std::chrono::milliseconds(settings_.timeoutMs);
    return callDeadline_ ? std::min(until, *callDeadline_) : until;
}

// Drops the socket without a goodbye and may be called repeatedly. After it, call() refuses to
// work until open() has succeeded again.
void SecureChannel::fail() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Tries the resolved addresses in turn, all against the same deadline, and stores the descriptor
// in fd_ only once a connection stands. If none does, the error carries the reason from the last
// attempt.
void SecureChannel::connectSocket(const Endpoint &endpoint, Clock::time_point until) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string port = std::to_string(endpoint.port);
    if (int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw UaError(status::BadNotConnected,
                      "cannot resolve \"" + endpoint.host + "\": " + ::gai_strerror(rc));
    std::string lastError = "no address";
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            if (!waitFor(fd, POLLOUT, until)) {
                ::close(fd);
                lastError = "timed out";
                // The deadline is shared, so no time is left for the remaining addresses.
                break;
            }
            // A writable socket means only that the attempt has ended. SO_ERROR tells how, and its
            // value is put into errno so that the message below can describe it.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err == 0 ? 0 : -1;
            errno = err;
        }
        if (rc == 0) {
            // Requests are written and then waited on, so Nagle's algorithm could hold back a
            // small last segment and delay the answer.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            ::freeaddrinfo(found);
            return;
        }
        lastError = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    throw UaError(status::BadNotConnected, "cannot connect to " + endpoint.url + ": " + lastError);
}

// Returns once every byte is handed to the kernel; a short write just moves the span forward. On
// failure part of a chunk may already be out, so the socket is closed, since a later chunk could
// not be told from the rest of this one.
void SecureChannel::sendAll(std::span<const std::uint8_t> data, Clock::time_point until) {
    while (!data.empty()) {
        // MSG_NOSIGNAL: a server that went away must not kill the station with SIGPIPE.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data = data.subspan(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd_, POLLOUT, until)) {
                fail();
                throw UaError(status::BadTimeout, "timed out sending to the server");
            }
            continue;
        }
        // Copied before fail(), because closing the socket may change errno.
        std::string why = std::strerror(errno);
        fail();
        throw UaError(status::BadConnectionClosed, "lost the server: " + why);
    }
}

// Fills exactly n bytes, however the stream splits them. It reads first and waits only when
// nothing is there, so data that has already arrived is taken without a poll.
void SecureChannel::receiveExact(std::uint8_t *out, std::size_t n, Clock::time_point until) {
    while (n > 0) {
        ssize_t got = ::recv(fd_, out, n, 0);
        if (got > 0) {
            out += got;
            n -= std::size_t(got);
            continue;
        }
        // Zero bytes is the peer's orderly shutdown and leaves errno unset, hence a separate
        // message.
        if (got == 0) {
            fail();
            throw UaError(status::BadConnectionClosed, "the server closed the connection");
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd_, POLLIN, until)) {
                fail();
                throw UaError(status::BadTimeout, "the server did not answer in time");
            }
            continue;
        }
        std::string why = std::strerror(errno);
        fail();
        throw UaError(status::BadConnectionClosed, "lost the server: " + why);
    }
}

// Reads the eight-byte header, then the rest of the chunk, and returns both together. An "ERR"
// message comes out as an exception, so callers do not have to look for it.
Bytes SecureChannel::receiveChunk(Clock::time_point until) {
    Bytes chunk(ChunkHeaderSize);
    receiveExact(chunk.data(), ChunkHeaderSize, until);
    ChunkHeader h;
    try {
        h = checkChunkHeader(chunk, settings_.receiveBufferSize);
    } catch (...) {
        // With the length refused, there is no telling where the next chunk starts.
        fail();
        throw;
    }
    // The size in the header counts the header too: 108 means 100 more bytes to read.
    chunk.resize(h.size);
    receiveExact(chunk.data() + ChunkHeaderSize, h.size - ChunkHeaderSize, until);
    if (h.messageType == "ERR") {
        // The server closes after an error; whatever the body holds, so do we.
        fail();
        ServerError e = decodeErrorMessage(std::span<const std::uint8_t>(chunk).subspan(ChunkHeaderSize));
        throw UaError(e.status, "the server reported " + status::describe(e.status) +
                                    (e.reason.empty() ? "" : ": " + e.reason));
    }
    return chunk;
}

// Offers this side's limits and takes over the server's. It must come before any channel message,
// because it sets the chunk size that calls are cut to.
void SecureChannel::hello(const std::string &url, Clock::time_point until) {
    Writer w;
    w.raw({reinterpret_cast<const std::uint8_t *>("HELF"), 4});
    w.u32(0); // size, patched below
    w.u32(0); // protocol version
    w.u32(settings_.receiveBufferSize);
    w.u32(settings_.sendBufferSize);
    w.u32(settings_.maxMessageSize);
    w.u32(0); // any number of chunks
    w.string(url);
    w.putU32At(4, std::uint32_t(w.bytes().size()));
    sendAll(w.bytes(), until);

    Bytes ack = receiveChunk(until);
    Acknowledge a;
    try {
        ChunkHeader h = decodeChunkHeader(std::span<const std::uint8_t>(ack).first(ChunkHeaderSize));
        if (h.messageType != "ACK")
            throw DecodeError("expected Acknowledge, got " + h.messageType);
        a = decodeAcknowledge(std::span<const std::uint8_t>(ack).subspan(ChunkHeaderSize));
    } catch (...) {
        fail();
        throw;
    }
    // The server's send buffer is at most our receive buffer, checked on every chunk.
    serverMaxMessageSize_ = a.maxMessageSize;
    serverMaxChunkCount_ = a.maxChunkCount;
    // Chunks must suit both sides: with 65536 here and 8192 at the server, 8192 is used. A size
    // that leaves no room for a body beyond the chunk overhead is refused below.
    sendChunkSize_ = std::min(settings_.sendBufferSize, a.receiveBufferSize);
    if (sendChunkSize_ <= SymmetricOverhead) {
        fail();
        throw UaError(status::BadCommunicationError, "the server's receive buffer is too small");
    }
}

// Issues a new channel or renews the token of the current one. The new ids are stored only after
// the response has passed its checks; an error while the response is being decoded closes the
// socket.
void SecureChannel::openSecureChannel(bool renew, Clock::time_point until) {
    Writer body;
    body.nodeId(NodeId::number(0, typeids::OpenSecureChannelRequest));
    writeRequestHeader(body, {}, nextRequestHandle(), std::uint32_t(settings_.timeoutMs));
    body.u32(0);             // client protocol version
    body.u32(renew ? 1 : 0); // Issue or Renew
    body.u32(1);             // security mode None
    body.string("");         // no client nonce without security
    body.u32(settings_.requestedLifetimeMs);

    Writer w;
    w.raw({reinterpret_cast<const std::uint8_t *>("OPNF"), 4});
    w.u32(0);
    // A first request has no channel yet and sends 0; a renewal names the channel it extends.
    w.u32(renew ? channelId_ : 0);
    w.string(SecurityPolicyNone);
    w.nullString(); // sender certificate
    w.nullString(); // receiver certificate thumbprint
    w.u32(++sequence_);
    const std::uint32_t requestId = ++requestId_;
    w.u32(requestId);
    w.raw(body.bytes());
    w.putU32At(4, std::uint32_t(w.bytes().size()));
    sendAll(w.bytes(), until);

    for (;;) {
        Bytes chunk = receiveChunk(until);
        try {
            ChunkHeader h = decodeChunkHeader(std::span<const std::uint8_t>(chunk).first(ChunkHeaderSize));
            if (h.messageType == "MSG")
                continue; // a late answer on a renewed channel
            OpenedChannel o = decodeOpenSecureChannelResponse(chunk);
            if (o.requestId != requestId)
                continue;
            channelId_ = o.channelId;
            tokenId_ = o.tokenId;
            // A server that states no lifetime is taken to have granted the requested one.
            std::uint32_t lifetime = o.lifetimeMs == 0 ? settings_.requestedLifetimeMs : o.lifetimeMs;
            // Renewing at three quarters leaves a margin before expiry: a lifetime of 3600000 ms
            // is renewed after 2700000 ms, or 45 minutes.
            tokenRenewAt_ = Clock::now() + std::chrono::milliseconds(lifetime) * 3 / 4;
            return;
        } catch (...) {
            fail();
            throw;
        }
    }
}

void SecureChannel::open(const Endpoint &endpoint) {
    // Has to precede the resets, as the closing message to the old server still needs the old ids
    // and counters.
    close();
    sequence_ = 0;
    requestId_ = 0;
    channelId_ = 0;
    tokenId_ = 0;
    auto until = deadline();
    connectSocket(endpoint, until);
    hello(endpoint.url, until);
    openSecureChannel(false, until);
}

// Sends one encoded request and returns the body of its response. The channel handles one call at
// a time: the loop below reads the stream until this request is answered, aborted or out of time.
Bytes SecureChannel::call(const Bytes &requestBody) {
    if (fd_ < 0)
        throw UaError(status::BadNotConnected, "not connected");
    auto until = deadline();
    // The call deadline may have passed before the call began. Stopping here sends nothing and
    // leaves the channel usable.
    if (Clock::now() >= until)
        throw UaError(status::BadTimeout, "the call took longer than allowed");
    // Renewal takes place only here, ahead of the request, so the chunks below carry the new
    // token. It also uses up a sequence number and a request id, which is why both are taken
    // afterwards.
    if (Clock::now() >= tokenRenewAt_)
        openSecureChannel(true, until);

    const std::uint32_t requestId = ++requestId_;
    const std::uint32_t maxChunks = serverMaxChunkCount_;
    // A limit of 0 means the server set none.
    if (serverMaxMessageSize_ != 0 && requestBody.size() > serverMaxMessageSize_)
        throw UaError(status::BadRequestTooLarge, "request larger than the server takes");
    auto chunks = encodeSymmetricChunks("MSG", channelId_, tokenId_, sequence_ + 1, requestId, requestBody,
                                        sendChunkSize_, maxChunks);
    // One number per chunk: from 7, three chunks take 8, 9 and 10, and the counter ends at 10. It
    // moves only after encoding has succeeded, so a request that cannot be encoded leaves no gap.
    sequence_ += std::uint32_t(chunks.size());
    for (const auto &c : chunks)
        sendAll(c, until);

    ResponseCollector collector(channelId_, requestId, settings_.maxMessageSize, 0);
    for (;;) {
        Bytes chunk = receiveChunk(until);
        ResponseCollector::Result result;
        try {
            result = collector.add(chunk);
        } catch (...) {
            // Past a chunk that breaks the framing nothing on the stream can be trusted.
            fail();
            throw;
        }
        switch (result) {
        case ResponseCollector::Result::Incomplete:
        case ResponseCollector::Result::Skipped:
            break;
        case ResponseCollector::Result::Complete:
            return collector.take();
        case ResponseCollector::Result::Aborted:
            // The channel stays usable: the server dropped only this response.
            throw UaError(collector.abortStatus() ? collector.abortStatus() : status::BadResponseTooLarge,
                          "the server aborted the response: " + status::describe(collector.abortStatus()) +
                              (collector.abortReason().empty() ? "" : " " + collector.abortReason()));
        }
    }
}

// Sends a closing message if connected, does not wait for an answer, and drops the socket. Since
// it is noexcept and the destructor calls it, an exception escaping from here would end the
// program.
void SecureChannel::close() noexcept {
    if (fd_ < 0)
        return;
    try {
        Writer body;
        body.nodeId(NodeId::number(0, typeids::CloseSecureChannelRequest));
        writeRequestHeader(body, {}, nextRequestHandle(), std::uint32_t(settings_.timeoutMs));
        auto chunks = encodeSymmetricChunks("CLO", channelId_, tokenId_, ++sequence_, ++requestId_,
                                            body.bytes(), sendChunkSize_);
        // A goodbye is worth a second at most, and never more than the call has left.
        sendAll(chunks.front(),
                std::min(deadline(),
                         Clock::now() + std::chrono::milliseconds(std::min(settings_.timeoutMs, 1000))));
    } catch (...) {
        // The server may already be gone; closing the socket is all that matters then.
    }
    // If sending failed, the socket is already closed and this does nothing.
    fail();
}

} // namespace tagclient::ua

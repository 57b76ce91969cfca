// UA-TCP connection and secure channel with security policy None.
// Every wait has a deadline; a timeout, a closed socket or a message that does not decode closes
// the channel, since the byte stream can no longer be trusted.
#pragma once

#include "Endpoint.h"
#include "UaBinary.h"

#include <chrono>

namespace tagclient::ua {

struct ChannelSettings {
    int timeoutMs = 5000;
    std::uint32_t receiveBufferSize = 65536;
    std::uint32_t sendBufferSize = 65536;
    std::uint32_t maxMessageSize = 16 * 1024 * 1024;
    std::uint32_t requestedLifetimeMs = 3600000;
};

// The header of a chunk as it comes off the stream: a chunk larger than our receive buffer breaks
// the agreement (UaError BadTcpMessageTooLarge), a header that does not decode throws DecodeError.
ChunkHeader checkChunkHeader(std::span<const std::uint8_t> eight, std::uint32_t receiveBufferSize);

// The body of an ERR message (after its 8-byte header).
struct ServerError {
    std::uint32_t status = 0;
    std::string reason;
};
ServerError decodeErrorMessage(std::span<const std::uint8_t> body);

// The body of an ACK message (after its 8-byte header).
struct Acknowledge {
    std::uint32_t protocolVersion = 0;
    std::uint32_t receiveBufferSize = 0;
    std::uint32_t sendBufferSize = 0;
    std::uint32_t maxMessageSize = 0;
    std::uint32_t maxChunkCount = 0;
};
Acknowledge decodeAcknowledge(std::span<const std::uint8_t> body);

// A whole OPN chunk of the server (header included).
struct OpenedChannel {
    std::uint32_t requestId = 0;
    std::uint32_t channelId = 0;
    std::uint32_t tokenId = 0;
    std::uint32_t lifetimeMs = 0;
};
OpenedChannel decodeOpenSecureChannelResponse(std::span<const std::uint8_t> chunk);

// Joins the MSG chunks that answer one request. Chunks of other requests (answers given up on)
// are passed over; a chunk for another channel or of another message type breaks the stream.
class ResponseCollector {
public:
    enum class Result { Incomplete, Complete, Aborted, Skipped };
    ResponseCollector(std::uint32_t channelId, std::uint32_t requestId, std::size_t maxMessageSize,
                      std::size_t maxChunks)
        : channelId_(channelId), requestId_(requestId), assembler_(maxMessageSize, maxChunks) {}
    // One whole chunk, header included. Throws DecodeError or UaError(BadTcpMessageTooLarge).
    Result add(std::span<const std::uint8_t> chunk);
    Bytes take() { return assembler_.take(); }
    std::uint32_t abortStatus() const { return assembler_.abortStatus(); }
    const std::string &abortReason() const { return assembler_.abortReason(); }

private:
    std::uint32_t channelId_;
    std::uint32_t requestId_;
    MessageAssembler assembler_;
};

class SecureChannel {
public:
    explicit SecureChannel(ChannelSettings settings) : settings_(settings) {}
    ~SecureChannel();
    SecureChannel(const SecureChannel &) = delete;
    SecureChannel &operator=(const SecureChannel &) = delete;

    // Connects, says Hello and opens the channel. Throws UaError.
    void open(const Endpoint &endpoint);
    // Sends one service request (its body begins with the request's encoding id) and returns the
    // response body (beginning with the response's encoding id). Renews the security token when
    // three quarters of its lifetime have passed. Throws UaError or DecodeError.
    Bytes call(const Bytes &requestBody);
    // Best effort CloseSecureChannel, then the socket is closed. Never throws.
    void close() noexcept;
    bool isOpen() const { return fd_ >= 0; }
    // No wait of this channel goes past this point, however many requests a call of the library
    // takes (a Browse that goes on with BrowseNext, a connect that lists folders).
    void setCallDeadline(std::optional<std::chrono::steady_clock::time_point> until) {
        callDeadline_ = until;
    }
    std::uint32_t nextRequestHandle() { return ++requestHandle_; }
    const ChannelSettings &settings() const { return settings_; }
    // Negotiated with the server; tests read it.
    std::uint32_t sendChunkSize() const { return sendChunkSize_; }

private:
    using Clock = std::chrono::steady_clock;
    void connectSocket(const Endpoint &endpoint, Clock::time_point deadline);
    void sendAll(std::span<const std::uint8_t> data, Clock::time_point deadline);
    void receiveExact(std::uint8_t *out, std::size_t n, Clock::time_point deadline);
    Bytes receiveChunk(Clock::time_point deadline);
    void hello(const std::string &url, Clock::time_point deadline);
    void openSecureChannel(bool renew, Clock::time_point deadline);
    Clock::time_point deadline() const;
    void fail(); // drops the socket after a broken exchange

    ChannelSettings settings_;
    int fd_ = -1;
    std::uint32_t channelId_ = 0;
    std::uint32_t tokenId_ = 0;
    Clock::time_point tokenRenewAt_{};
    std::uint32_t sequence_ = 0;
    std::uint32_t requestId_ = 0;
    std::uint32_t requestHandle_ = 0;
    std::uint32_t sendChunkSize_ = 8192;
    std::uint32_t serverMaxMessageSize_ = 0;
    std::uint32_t serverMaxChunkCount_ = 0;
    std::optional<Clock::time_point> callDeadline_;
};

// Request and response headers of every service.
void writeRequestHeader(Writer &w, const NodeId &authenticationToken, std::uint32_t requestHandle,
                        std::uint32_t timeoutHintMs);
// Reads the encoding id and the response header; a ServiceFault or a bad service result throws
// UaError. A response of another type than expected throws DecodeError.
void readResponseHeader(Reader &r, std::uint32_t expectedTypeId, const char *service);

namespace typeids {
constexpr std::uint32_t ServiceFault = 397;
constexpr std::uint32_t AnonymousIdentityToken = 321;
constexpr std::uint32_t OpenSecureChannelRequest = 446;
constexpr std::uint32_t OpenSecureChannelResponse = 449;
constexpr std::uint32_t CloseSecureChannelRequest = 452;
constexpr std::uint32_t CreateSessionRequest = 461;
constexpr std::uint32_t CreateSessionResponse = 464;
constexpr std::uint32_t ActivateSessionRequest = 467;
constexpr std::uint32_t ActivateSessionResponse = 470;
constexpr std::uint32_t CloseSessionRequest = 473;
constexpr std::uint32_t CloseSessionResponse = 476;
constexpr std::uint32_t BrowseRequest = 527;
constexpr std::uint32_t BrowseResponse = 530;
constexpr std::uint32_t BrowseNextRequest = 533;
constexpr std::uint32_t BrowseNextResponse = 536;
constexpr std::uint32_t ReadRequest = 631;
constexpr std::uint32_t ReadResponse = 634;
constexpr std::uint32_t WriteRequest = 673;
constexpr std::uint32_t WriteResponse = 676;
} // namespace typeids

constexpr const char *SecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

} // namespace tagclient::ua

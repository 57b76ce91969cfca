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

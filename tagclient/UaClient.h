// An OPC UA session over one secure channel: anonymous, security None, and the few services that a
// tag client needs (Browse, BrowseNext, Read, Write). Not thread-safe; the C layer serialises calls.
#pragma once

#include "SecureChannel.h"

#include <memory>

namespace tagclient::ua {

struct ClientSettings {
    ChannelSettings channel;
    std::uint32_t maxReferencesPerNode = 100; // per Browse; the rest comes through BrowseNext
    // What one browse of a node may take, BrowseNext pages included: a server that keeps sending
    // continuation points is cut off here.
    std::size_t maxBrowsePages = 1000;
    std::size_t maxBrowseReferences = 20000;
    double sessionTimeoutMs = 600000;
};

struct Reference {
    NodeId referenceType;
    bool isForward = true;
    ExpandedNodeId target;
    QualifiedName browseName;
    std::string displayName;
    std::uint32_t nodeClass = 0;
};

namespace nodeclass {
constexpr std::uint32_t Object = 1;
constexpr std::uint32_t Variable = 2;
} // namespace nodeclass

namespace attribute {
constexpr std::uint32_t DataType = 14;
constexpr std::uint32_t Value = 13;
} // namespace attribute

namespace nodes {
constexpr std::uint32_t ObjectsFolder = 85;
constexpr std::uint32_t HierarchicalReferences = 33;
constexpr std::uint32_t HasProperty = 46;
} // namespace nodes

struct ReadValueId {
    NodeId node;
    std::uint32_t attributeId = attribute::Value;
};

// The decoded service responses (bodies beginning with the response's encoding id). Each throws
// DecodeError on what does not decode, UaError on a ServiceFault, a bad result or a reply that
// needs more memory than allowed.
struct CreatedSession {
    NodeId authenticationToken;
    std::optional<std::string> anonymousPolicyId; // empty: the server takes no anonymous sessions
};
CreatedSession decodeCreateSessionResponse(std::span<const std::uint8_t> body);
void decodeActivateSessionResponse(std::span<const std::uint8_t> body);
void decodeCloseSessionResponse(std::span<const std::uint8_t> body);
struct BrowsePage {
    std::vector<Reference> references;
    std::optional<std::string> continuationPoint;
};
// A Browse (next = false) or BrowseNext response with one result; a bad result throws UaError.
BrowsePage decodeBrowseResponse(std::span<const std::uint8_t> body, bool next);
std::vector<DataValue> decodeReadResponse(std::span<const std::uint8_t> body, std::size_t expected);
std::vector<std::uint32_t> decodeWriteResponse(std::span<const std::uint8_t> body, std::size_t expected);
// Fewest bytes of one ReferenceDescription on the wire.
constexpr std::size_t MinReferenceSize = 18;

class Client {
public:
    explicit Client(ClientSettings settings) : settings_(settings) {}
    ~Client() { disconnect(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Secure channel, CreateSession, ActivateSession (anonymous). Throws UaError or DecodeError.
    void connect(const Endpoint &endpoint);
    // CloseSession and CloseSecureChannel, best effort. Never throws.
    void disconnect() noexcept;
    bool isConnected() const { return channel_ && channel_->isOpen() && !authenticationToken_.isNull(); }

    // Forward hierarchical references of a node to nodes of the classes in the mask, all of them.
    std::vector<Reference> browse(const NodeId &node, std::uint32_t nodeClassMask);
    std::vector<DataValue> read(const std::vector<ReadValueId> &nodes);
    // Writes Value attributes; one status per node.
    std::vector<std::uint32_t> write(const std::vector<std::pair<NodeId, Variant>> &values);

    const SecureChannel *channel() const { return channel_.get(); }
    const ClientSettings &settings() const { return settings_; }
    // Every wait until the next call of this ends by this point (connect and reconnect included).
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> until);

private:
    Writer startRequest(std::uint32_t typeId);
    Bytes call(Writer &request);

    ClientSettings settings_;
    std::unique_ptr<SecureChannel> channel_;
    NodeId authenticationToken_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

} // namespace tagclient::ua

// An OPC UA session over one secure channel: anonymous, security None, and the few services that a
// tag client needs (Browse, BrowseNext, Read, Write). Not thread-safe; the C layer serialises calls.
#pragma once

#include "SecureChannel.h"

#include <memory>

namespace tagclient::ua {

struct ClientSettings {
    ChannelSettings channel;
    std::uint32_t maxReferencesPerNode = 100; // per Browse; the rest comes through BrowseNext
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

private:
    Writer startRequest(std::uint32_t typeId);
    Bytes call(Writer &request);
    std::vector<Reference> readBrowseResults(Reader &r, std::optional<std::string> &continuationPoint);

    ClientSettings settings_;
    std::unique_ptr<SecureChannel> channel_;
    NodeId authenticationToken_;
};

} // namespace tagclient::ua

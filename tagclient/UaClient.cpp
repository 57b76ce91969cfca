#include "UaClient.h"

#include <random>
#include <unistd.h>

namespace tagclient::ua {

namespace {

void writeApplicationDescription(Writer &w) {
    w.string("urn:orvex:producaoautomatizada:WTClient");
    w.string("urn:orvex:producaoautomatizada");
    w.localizedText({{}, "WTClient"});
    w.u32(1);       // client
    w.nullString(); // gateway server
    w.nullString(); // discovery profile
    w.i32(-1);      // discovery urls
}

void skipApplicationDescription(Reader &r) {
    r.optString();
    r.optString();
    r.localizedText();
    r.u32();
    r.optString();
    r.optString();
    std::size_t urls = r.arrayLength(4);
    for (std::size_t i = 0; i < urls; ++i)
        r.optString();
}

struct UserTokenPolicy {
    std::string policyId;
    std::uint32_t tokenType = 0;
};

struct EndpointSummary {
    std::uint32_t securityMode = 0;
    std::string securityPolicyUri;
    std::vector<UserTokenPolicy> tokens;
};

EndpointSummary readEndpointDescription(Reader &r) {
    EndpointSummary e;
    r.optString(); // url
    skipApplicationDescription(r);
    r.optString(); // certificate
    e.securityMode = r.u32();
    e.securityPolicyUri = r.string();
    std::size_t n = r.arrayLength();
    for (std::size_t i = 0; i < n; ++i) {
        UserTokenPolicy p;
        p.policyId = r.string();
        p.tokenType = r.u32();
        r.optString(); // issued token type
        r.optString(); // issuer endpoint
        r.optString(); // security policy
        e.tokens.push_back(std::move(p));
    }
    r.optString(); // transport profile
    r.u8();        // security level
    return e;
}

std::string randomNonce() {
    std::random_device rd;
    std::string nonce(32, '\0');
    for (auto &c : nonce)
        c = static_cast<char>(rd() & 0xFF);
    return nonce;
}

} // namespace

Writer Client::startRequest(std::uint32_t typeId) {
    Writer w;
    w.nodeId(NodeId::number(0, typeId));
    writeRequestHeader(w, authenticationToken_, channel_->nextRequestHandle(),
                       std::uint32_t(settings_.channel.timeoutMs));
    return w;
}

Bytes Client::call(Writer &request) {
    if (!channel_ || !channel_->isOpen())
        throw UaError(status::BadNotConnected, "not connected");
    return channel_->call(request.bytes());
}

void Client::connect(const Endpoint &endpoint) {
    disconnect();
    channel_ = std::make_unique<SecureChannel>(settings_.channel);
    channel_->open(endpoint);

    Writer create = startRequest(typeids::CreateSessionRequest);
    writeApplicationDescription(create);
    create.nullString(); // server uri
    create.string(endpoint.url);
    create.string("WTClient " + std::to_string(::getpid()));
    create.string(randomNonce());
    create.nullString(); // client certificate
    create.f64(settings_.sessionTimeoutMs);
    create.u32(settings_.channel.maxMessageSize);
    Bytes created = call(create);
    Reader r(created);
    readResponseHeader(r, typeids::CreateSessionResponse, "CreateSession");
    r.nodeId(); // session id
    NodeId token = r.nodeId();
    r.f64();       // revised timeout
    r.optString(); // server nonce
    r.optString(); // server certificate
    std::string anonymousPolicy;
    bool found = false;
    std::size_t endpoints = r.arrayLength();
    for (std::size_t i = 0; i < endpoints; ++i) {
        EndpointSummary e = readEndpointDescription(r);
        // Prefer the policy id of an endpoint without security, which is the one we are on.
        const bool none = e.securityPolicyUri == SecurityPolicyNone;
        for (const auto &p : e.tokens)
            if (p.tokenType == 0 && (!found || none)) {
                anonymousPolicy = p.policyId;
                found = true;
            }
    }
    // The rest of the response (software certificates, signature, limits) is not needed.
    if (!found)
        throw UaError(0x80210000, "the server takes no anonymous sessions");

    Writer activate;
    activate.nodeId(NodeId::number(0, typeids::ActivateSessionRequest));
    writeRequestHeader(activate, token, channel_->nextRequestHandle(),
                       std::uint32_t(settings_.channel.timeoutMs));
    activate.nullString(); // client signature algorithm
    activate.nullString(); // client signature
    activate.i32(0);       // software certificates
    activate.i32(0);       // locale ids
    Writer identity;
    identity.string(anonymousPolicy);
    activate.extensionObject(NodeId::number(0, typeids::AnonymousIdentityToken), identity.bytes());
    activate.nullString(); // token signature algorithm
    activate.nullString(); // token signature
    Bytes activated = channel_->call(activate.bytes());
    Reader a(activated);
    readResponseHeader(a, typeids::ActivateSessionResponse, "ActivateSession");
    authenticationToken_ = token;
}

void Client::disconnect() noexcept {
    if (channel_ && channel_->isOpen() && !authenticationToken_.isNull()) {
        try {
            Writer w = startRequest(typeids::CloseSessionRequest);
            w.boolean(true);
            Bytes response = channel_->call(w.bytes());
            Reader r(response);
            readResponseHeader(r, typeids::CloseSessionResponse, "CloseSession");
        } catch (...) {
            // A session the server already dropped needs no closing.
        }
    }
    authenticationToken_ = {};
    if (channel_)
        channel_->close();
    channel_.reset();
}

std::vector<Reference> Client::readBrowseResults(Reader &r, std::optional<std::string> &continuationPoint) {
    std::vector<Reference> refs;
    std::size_t results = r.arrayLength();
    if (results != 1)
        throw DecodeError("Browse: expected one result");
    std::uint32_t result = r.u32();
    continuationPoint = r.optString();
    std::size_t n = r.arrayLength();
    refs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Reference ref;
        ref.referenceType = r.nodeId();
        ref.isForward = r.boolean();
        ref.target = r.expandedNodeId();
        ref.browseName = r.qualifiedName();
        ref.displayName = r.localizedText().text;
        ref.nodeClass = r.u32();
        r.expandedNodeId(); // type definition
        refs.push_back(std::move(ref));
    }
    if (status::isBad(result))
        throw UaError(result, "Browse: " + status::describe(result));
    return refs;
}

std::vector<Reference> Client::browse(const NodeId &node, std::uint32_t nodeClassMask) {
    Writer w = startRequest(typeids::BrowseRequest);
    w.nodeId({}); // no view
    w.i64(0);
    w.u32(0);
    w.u32(settings_.maxReferencesPerNode);
    w.i32(1);
    w.nodeId(node);
    w.u32(0); // forward
    w.nodeId(NodeId::number(0, nodes::HierarchicalReferences));
    w.boolean(true);
    w.u32(nodeClassMask);
    w.u32(0x3F); // every field of the reference
    Bytes response = call(w);
    Reader r(response);
    readResponseHeader(r, typeids::BrowseResponse, "Browse");
    std::optional<std::string> next;
    std::vector<Reference> all = readBrowseResults(r, next);
    while (next && !next->empty()) {
        Writer more = startRequest(typeids::BrowseNextRequest);
        more.boolean(false);
        more.i32(1);
        more.string(*next);
        Bytes nextResponse = call(more);
        Reader nr(nextResponse);
        readResponseHeader(nr, typeids::BrowseNextResponse, "BrowseNext");
        auto refs = readBrowseResults(nr, next);
        all.insert(all.end(), std::make_move_iterator(refs.begin()), std::make_move_iterator(refs.end()));
    }
    return all;
}

std::vector<DataValue> Client::read(const std::vector<ReadValueId> &items) {
    Writer w = startRequest(typeids::ReadRequest);
    w.f64(0); // max age: always from the device
    w.u32(2); // both time stamps
    w.i32(static_cast<std::int32_t>(items.size()));
    for (const auto &item : items) {
        w.nodeId(item.node);
        w.u32(item.attributeId);
        w.nullString(); // index range
        w.u16(0);       // data encoding
        w.nullString();
    }
    Bytes response = call(w);
    Reader r(response);
    readResponseHeader(r, typeids::ReadResponse, "Read");
    std::size_t n = r.arrayLength();
    if (n != items.size())
        throw DecodeError("Read: result count differs from the request");
    std::vector<DataValue> values;
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(r.dataValue());
    return values;
}

std::vector<std::uint32_t> Client::write(const std::vector<std::pair<NodeId, Variant>> &values) {
    Writer w = startRequest(typeids::WriteRequest);
    w.i32(static_cast<std::int32_t>(values.size()));
    for (const auto &[node, value] : values) {
        w.nodeId(node);
        w.u32(attribute::Value);
        w.nullString();
        DataValue dv;
        dv.value = value;
        w.dataValue(dv);
    }
    Bytes response = call(w);
    Reader r(response);
    readResponseHeader(r, typeids::WriteResponse, "Write");
    std::size_t n = r.arrayLength(4);
    if (n != values.size())
        throw DecodeError("Write: result count differs from the request");
    std::vector<std::uint32_t> results;
    for (std::size_t i = 0; i < n; ++i)
        results.push_back(r.u32());
    return results;
}

} // namespace tagclient::ua

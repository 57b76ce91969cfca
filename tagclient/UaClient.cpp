/*
 * Turns each OPC UA service into one request body written field by field, one exchange over the
 * secure channel and one decoder that reads the reply in the same strict order. The decoders are
 * free functions over plain bytes, so they need no connection. connect() has to come first: it
 * creates the channel that numbers the requests and obtains the session token that their headers
 * carry. disconnect() drops both, and connect() calls it before starting over. Failures travel as
 * exceptions, while the status of a single read or written item is handed back to the caller.
 */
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

// Nothing is kept, yet each field has to be read, because the reader finds the next field only by
// consuming the one before it. A null string still takes its four length bytes, hence the minimum
// of 4 per url.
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

// Token type 0 is the anonymous one, the only type that decodeCreateSessionResponse() looks for.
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
    // Policy id, token type, three strings.
    std::size_t n = r.arrayLength(20, sizeof(UserTokenPolicy));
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

// Reads only as far as the endpoint list. If no endpoint offers an anonymous token,
// anonymousPolicyId stays empty and connect() gives up.
CreatedSession decodeCreateSessionResponse(std::span<const std::uint8_t> body) {
    Reader r(body);
    readResponseHeader(r, typeids::CreateSessionResponse, "CreateSession");
    CreatedSession s;
    r.nodeId(); // session id
    s.authenticationToken = r.nodeId();
    r.f64();       // revised timeout
    r.optString(); // server nonce
    r.optString(); // server certificate
    // Url, application (uri, product, name, type, gateway, profile, urls), certificate, mode,
    // policy, tokens, transport, level: 50 bytes at the least.
    std::size_t endpoints = r.arrayLength(50, sizeof(EndpointSummary));
    for (std::size_t i = 0; i < endpoints; ++i) {
        EndpointSummary e = readEndpointDescription(r);
        // Prefer the policy id of an endpoint without security, which is the one we are on.
        const bool none = e.securityPolicyUri == SecurityPolicyNone;
        // The first anonymous policy found is kept as a fallback, and one from an endpoint without
        // security replaces it. With endpoints Sign "a", None "b", Sign "c", "a" is taken, "b"
        // replaces it and "c" is passed over.
        for (const auto &p : e.tokens)
            if (p.tokenType == 0 && (!s.anonymousPolicyId || none))
                s.anonymousPolicyId = p.policyId;
    }
    // The rest of the response (software certificates, signature, limits) is not needed.
    return s;
}

// Success shows in the response header alone; whatever follows it is left unread.
void decodeActivateSessionResponse(std::span<const std::uint8_t> body) {
    Reader r(body);
    readResponseHeader(r, typeids::ActivateSessionResponse, "ActivateSession");
}

void decodeCloseSessionResponse(std::span<const std::uint8_t> body) {
    Reader r(body);
    readResponseHeader(r, typeids::CloseSessionResponse, "CloseSession");
}

BrowsePage decodeBrowseResponse(std::span<const std::uint8_t> body, bool next) {
    const char *service = next ? "BrowseNext" : "Browse";
    Reader r(body);
    readResponseHeader(r, next ? typeids::BrowseNextResponse : typeids::BrowseResponse, service);
    BrowsePage page;
    // A result takes at least 12 bytes: status, continuation point length and reference count,
    // four each. Requests name one node at a time, so any other count means the reply does not
    // match.
    std::size_t results = r.arrayLength(12);
    if (results != 1)
        throw DecodeError(std::string(service) + ": expected one result");
    std::uint32_t result = r.u32();
    page.continuationPoint = r.optString();
    // The 18 bytes are 2 for the reference type, 1 for the direction, 2 for the target, 6 for the
    // browse name, 1 for the display name, 4 for the class and 2 for the type definition. The
    // count is checked and charged here, before reserve() allocates for it.
    std::size_t n = r.arrayLength(MinReferenceSize, sizeof(Reference));
    page.references.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Reference ref;
        ref.referenceType = r.nodeId();
        ref.isForward = r.boolean();
        ref.target = r.expandedNodeId();
        ref.browseName = r.qualifiedName();
        ref.displayName = r.localizedText().text;
        ref.nodeClass = r.u32();
        r.expandedNodeId(); // type definition
        page.references.push_back(std::move(ref));
    }
    // Checked after the references are decoded, so a malformed body is reported as DecodeError
    // even when its status is bad. Uncertain codes pass, as isBad() tests only the top bit.
    if (status::isBad(result))
        throw UaError(result, std::string(service) + ": " + status::describe(result));
    return page;
}

// Results carry no node id and are matched to the request by position, so a differing count makes
// all of them unusable. A bad status of one item stays in its DataValue and does not throw.
std::vector<DataValue> decodeReadResponse(std::span<const std::uint8_t> body, std::size_t expected) {
    Reader r(body);
    readResponseHeader(r, typeids::ReadResponse, "Read");
    std::size_t n = r.arrayLength(1, sizeof(DataValue));
    if (n != expected)
        throw DecodeError("Read: result count differs from the request");
    std::vector<DataValue> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(r.dataValue());
    return values;
}

std::vector<std::uint32_t> decodeWriteResponse(std::span<const std::uint8_t> body, std::size_t expected) {
    Reader r(body);
    readResponseHeader(r, typeids::WriteResponse, "Write");
    // One status code of four bytes per written node, in request order; a refused write is
    // returned here, not thrown.
    std::size_t n = r.arrayLength(4, sizeof(std::uint32_t));
    if (n != expected)
        throw DecodeError("Write: result count differs from the request");
    std::vector<std::uint32_t> results;
    results.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        results.push_back(r.u32());
    return results;
}

// Kept in the client as well as passed on, because connect() replaces the channel and must give
// the new one the same deadline.
void Client::setDeadline(std::optional<std::chrono::steady_clock::time_point> until) {
    deadline_ = until;
    if (channel_)
        channel_->setCallDeadline(until);
}

// Needs an existing channel, which supplies the request handle. During connect() the token is
// still null, which is what CreateSession has to send.
Writer Client::startRequest(std::uint32_t typeId) {
    Writer w;
    w.nodeId(NodeId::number(0, typeId));
    writeRequestHeader(w, authenticationToken_, channel_->nextRequestHandle(),
                       std::uint32_t(settings_.channel.timeoutMs));
    return w;
}

// The callers pass the returned buffer straight to a decoder as a temporary. That works because
// the decoded results own their strings and keep no view into it.
Bytes Client::call(Writer &request) {
    if (!channel_ || !channel_->isOpen())
        throw UaError(status::BadNotConnected, "not connected");
    return channel_->call(request.bytes());
}

void Client::connect(const Endpoint &endpoint) {
    // Ends an earlier session and clears its token, so that CreateSession does not go out with the
    // old one.
    disconnect();
    channel_ = std::make_unique<SecureChannel>(settings_.channel);
    channel_->setCallDeadline(deadline_);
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
    CreatedSession session = decodeCreateSessionResponse(call(create));
    if (!session.anonymousPolicyId)
        throw UaError(0x80210000, "the server takes no anonymous sessions");
    const NodeId token = session.authenticationToken;
    const std::string anonymousPolicy = *session.anonymousPolicyId;

    // Not built with startRequest(), which would write the member token, still null at this point.
    Writer activate;
    activate.nodeId(NodeId::number(0, typeids::ActivateSessionRequest));
    writeRequestHeader(activate, token, channel_->nextRequestHandle(),
                       std::uint32_t(settings_.channel.timeoutMs));
    activate.nullString(); // client signature algorithm
    activate.nullString(); // client signature
    activate.i32(0);       // software certificates
    activate.i32(0);       // locale ids
    // The anonymous identity consists of the policy id alone, and it must be the one that the
    // server announced.
    Writer identity;
    identity.string(anonymousPolicy);
    activate.extensionObject(NodeId::number(0, typeids::AnonymousIdentityToken), identity.bytes());
    activate.nullString(); // token signature algorithm
    activate.nullString(); // token signature
    decodeActivateSessionResponse(channel_->call(activate.bytes()));
    // Stored only once activation has succeeded, so isConnected() stays false if any step above
    // throws.
    authenticationToken_ = token;
}

void Client::disconnect() noexcept {
    if (channel_ && channel_->isOpen() && !authenticationToken_.isNull()) {
        // The destructor runs this too, and an exception leaving a noexcept function would end the
        // program.
        try {
            Writer w = startRequest(typeids::CloseSessionRequest);
            w.boolean(true);
            decodeCloseSessionResponse(channel_->call(w.bytes()));
        } catch (...) {
            // A session the server already dropped needs no closing.
        }
    }
    // Cleared whether or not CloseSession succeeded, since the token is worthless without its
    // channel.
    authenticationToken_ = {};
    if (channel_)
        channel_->close();
    channel_.reset();
}

// Collects the pages into one list and returns it only when complete; passing either limit throws
// and discards what was gathered.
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
    BrowsePage page = decodeBrowseResponse(call(w), false);
    std::vector<Reference> all;
    for (std::size_t pages = 1;; ++pages) {
        // The subtraction cannot wrap, because this same check keeps the list within the limit on
        // each round. With a limit of 20000 and 19950 held, a page of 50 still fits and one of 51
        // throws.
        if (page.references.size() > settings_.maxBrowseReferences - all.size())
            throw UaError(status::BadResponseTooLarge, "Browse: the server sent more than " +
                                                           std::to_string(settings_.maxBrowseReferences) +
                                                           " references for " + node.toString());
        all.insert(all.end(), std::make_move_iterator(page.references.begin()),
                   std::make_move_iterator(page.references.end()));
        if (!page.continuationPoint || page.continuationPoint->empty())
            return all;
        // Counts the first Browse as page 1 and is reached only if more is to come, so exactly
        // maxBrowsePages pages are accepted. It also stops a server that sends empty pages with
        // continuation points, which the reference limit would never catch.
        if (pages >= settings_.maxBrowsePages)
            throw UaError(status::BadResponseTooLarge, "Browse: the server sent more than " +
                                                           std::to_string(settings_.maxBrowsePages) +
                                                           " pages for " + node.toString());
        Writer more = startRequest(typeids::BrowseNextRequest);
        // False asks for the next references; true would only release the continuation point.
        more.boolean(false);
        more.i32(1);
        more.string(*page.continuationPoint);
        page = decodeBrowseResponse(call(more), true);
    }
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
        // A null qualified name, namespace 0 and no text, leaves the encoding to the server's
        // default.
        w.u16(0);       // data encoding
        w.nullString();
    }
    return decodeReadResponse(call(w), items.size());
}

std::vector<std::uint32_t> Client::write(const std::vector<std::pair<NodeId, Variant>> &values) {
    Writer w = startRequest(typeids::WriteRequest);
    w.i32(static_cast<std::int32_t>(values.size()));
    for (const auto &[node, value] : values) {
        w.nodeId(node);
        w.u32(attribute::Value);
        w.nullString();
        // Only the value is set: status stays Good and the time stamps stay empty.
        DataValue dv;
        dv.value = value;
        w.dataValue(dv);
    }
    return decodeWriteResponse(call(w), values.size());
}

} // namespace tagclient::ua

// The C entry points. One lock serialises every call, as the station expects: a disconnect from the
// user-interface thread waits until the reading thread's read has returned.
#include "WTClient.h"

#include "Endpoint.h"
#include "UaClient.h"
#include "ValueConversion.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tagclient {

namespace {

using namespace ua;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MaxNameLength = 100;
// Limits on what a connect enumerates: a server with a whole plant under one folder must not stall it.
constexpr int MaxFolderDepth = 8;
constexpr std::size_t MaxVariables = 10000;
// A lost server is not asked again more often than this.
constexpr auto ReconnectInterval = std::chrono::seconds(1);

// Kept per thread and in UTF-8. The entry points other than GetOPCLastError clear it first and
// failWith sets it, so a thread sees the outcome of its own last call.
thread_local std::string lastError;

// A tag added by AddOPCItem. Item handles are unique within a connection, not within a group, so
// the group is stored for findItem to check.
struct Item {
    std::int32_t group = 0;
    NodeId node;
    std::optional<BuiltinType> dataType; // empty: take the type of the current value on write
};

// The folder, the items and their node ids outlast a lost link and are used again once
// ensureConnected succeeds. The handle counters only rise, so the handle of a removed group or
// item is not given out again.
struct Connection {
    Endpoint endpoint;
    std::unique_ptr<Client> client;
    NodeId folder;
    std::vector<std::pair<std::string, NodeId>> variables; // UTF-8 names in browse order
    std::set<std::int32_t> groups;
    std::map<std::int32_t, Item> items;
    std::int32_t nextGroup = 1;
    std::int32_t nextItem = 1;
    Clock::time_point lastAttempt{};
};

// The lock also covers the contents of the connections; pointers from findConnection and findItem
// may be used only while it is held.
struct Library {
    std::mutex lock;
    std::map<std::int32_t, std::unique_ptr<Connection>> connections;
    std::int32_t nextConnection = 1;
};

// Never destroyed: a reading thread may still call in while the process exits.
Library &library() {
    static Library *instance = new Library;
    return *instance;
}

// The cut comes before the conversion, so the limit counts Latin-1 characters, and strnlen reads
// at most 100 bytes of a name without a terminator. Null becomes an empty name.
std::string boundedName(const char *name) {
    if (name == nullptr)
        return {};
    return latin1ToUtf8(std::string_view(name, strnlen(name, MaxNameLength)));
}

ClientSettings settingsFromEnvironment() {
    ClientSettings s;
    // A site whose PLC gateway answers slowly can raise the wait without a new build.
    if (const char *t = std::getenv("WTCLIENT_TIMEOUT_MS")) {
        // Text without leading digits gives 0, which the range test drops like other values
        // outside 100 ms to 10 minutes; the default then stays. ConnectOPC reads this for each new
        // connection, so existing ones keep their limit.
        long v = std::strtol(t, nullptr, 10);
        if (v >= 100 && v <= 600000)
            s.channel.timeoutMs = static_cast<int>(v);
    }
    return s;
}

std::int32_t failWith(std::int32_t code, std::string text) {
    lastError = std::move(text);
    return code;
}

bool isLinkFailure(std::uint32_t code) {
    // The upper half of a status code names the condition and the lower half carries extra bits,
    // so 0x800A0400 compares as 0x800A0000.
    switch (code & 0xFFFF0000u) {
    case status::BadTimeout:
    case status::BadConnectionClosed:
    case status::BadCommunicationError:
    case status::BadNotConnected:
    case status::BadTcpMessageTooLarge:
    case status::BadSecureChannelIdInvalid:
    case status::BadSessionIdInvalid:
    case status::BadSessionClosed:
        return true;
    default:
        return false;
    }
}

// Maps a failure inside a call to its result; a broken link drops the session so that the next call
// connects again.
std::int32_t failure(Connection &c, const std::exception &e) {
    if (auto ua = dynamic_cast<const UaError *>(&e)) {
        // The link state is asked as well, because a failure with a status outside the list may
        // also have ended the connection.
        if (isLinkFailure(ua->status()) || !c.client->isConnected()) {
            c.client->disconnect();
            return failWith(WTC_NOT_CONNECTED, ua->what());
        }
        return failWith(WTC_BAD_STATUS, ua->what());
    }
    if (dynamic_cast<const DecodeError *>(&e)) {
        c.client->disconnect();
        return failWith(WTC_NOT_CONNECTED, std::string("undecodable answer: ") + e.what());
    }
    return failWith(WTC_ERROR, e.what());
}

NodeId resolveFolder(Client &client, const Endpoint &endpoint) {
    // The walk goes down one browse name per step, so an empty path returns Objects itself. The
    // namespace of a browse name is not compared, and the first match wins.
    NodeId node = NodeId::number(0, nodes::ObjectsFolder);
    for (const auto &name : endpoint.folder) {
        bool found = false;
        for (const auto &ref : client.browse(node, nodeclass::Object))
            if (ref.browseName.name == name && ref.target.serverIndex == 0) {
                node = ref.target.id;
                found = true;
                break;
            }
        if (!found)
            throw UaError(status::BadNodeIdUnknown, "no folder \"" + name + "\" on " + endpoint.url);
    }
    return node;
}

// Variables below the folder, depth first in browse order; sub-folders prefix their names.
void enumerate(Client &client, const NodeId &node, const std::string &prefix, int depth,
               std::set<std::string> &seen, std::vector<std::pair<std::string, NodeId>> &out) {
    for (const auto &ref : client.browse(node, nodeclass::Object | nodeclass::Variable)) {
        // Tested for each reference, so that the outer levels of the recursion also stop once the
        // list is full.
        if (out.size() >= MaxVariables)
            return;
        // Properties describe a variable, and namespace 0 holds the server's own nodes, not tags.
        if (!ref.isForward || ref.target.serverIndex != 0 || ref.target.id.ns == 0 ||
            ref.referenceType == NodeId::number(0, nodes::HasProperty))
            continue;
        const std::string name = prefix + ref.browseName.name;
        // Only objects are descended into, so variables below a variable are not listed. seen
        // holds the folders already entered: it ends cycles, and a folder reachable by two paths
        // is listed under the first only. The starting folder has depth 0, and folders down to 8
        // levels below it are browsed.
        if (ref.nodeClass == nodeclass::Variable) {
            out.emplace_back(name, ref.target.id);
        } else if (ref.nodeClass == nodeclass::Object && depth < MaxFolderDepth &&
                   seen.insert(ref.target.id.toString()).second) {
            enumerate(client, ref.target.id, name + ".", depth + 1, seen, out);
        }
    }
}

void enumerateVariables(Connection &c) {
    std::vector<std::pair<std::string, NodeId>> found;
    std::set<std::string> seen{c.folder.toString()};
    enumerate(*c.client, c.folder, {}, 0, seen, found);
    // Replaced only after the whole walk succeeded; a browse that throws leaves the former list in
    // use.
    c.variables = std::move(found);
}

// Connects again after a lost link; items keep their node ids.
bool ensureConnected(Connection &c) {
    if (c.client->isConnected())
        return true;
    const auto now = Clock::now();
    // Within the interval the call fails at once, so frequent reads do not each wait for an
    // unreachable server.
    if (now - c.lastAttempt < ReconnectInterval) {
        failWith(WTC_NOT_CONNECTED, "the server is not reachable; waiting before connecting again");
        return false;
    }
    // Set before the attempt, so the interval runs from the start of one attempt to the start of
    // the next.
    c.lastAttempt = now;
    try {
        c.client->connect(c.endpoint);
        return true;
    } catch (const std::exception &e) {
        c.client->disconnect();
        failWith(WTC_NOT_CONNECTED, e.what());
        return false;
    }
}

// A call of the library ends within the time limit however many requests it takes (a connect that
// lists folders page by page, a read that first connects again).
class CallDeadline {
public:
    // The limit is timeoutMs for all requests of the call together. Create the object before
    // ensureConnected so that a reconnect counts too; the client must outlive it, because the
    // destructor lifts the limit.
    explicit CallDeadline(Client &client) : client_(client) {
        client_.setDeadline(Clock::now() + std::chrono::milliseconds(client_.settings().channel.timeoutMs));
    }
    ~CallDeadline() { client_.setDeadline(std::nullopt); }
    CallDeadline(const CallDeadline &) = delete;
    CallDeadline &operator=(const CallDeadline &) = delete;

private:
    Client &client_;
};

Connection *findConnection(Library &lib, std::int32_t handle) {
    auto it = lib.connections.find(handle);
    return it == lib.connections.end() ? nullptr : it->second.get();
}

// The connection and item of a call; sets the last error when either is unknown.
Item *findItem(Connection *c, std::int32_t group, std::int32_t item) {
    // Taking null lets callers pass the result of findConnection unchecked; an item found then
    // implies that the connection exists.
    if (c == nullptr)
        return nullptr;
    auto it = c->items.find(item);
    if (it == c->items.end() || it->second.group != group)
        return nullptr;
    return &it->second;
}

std::int32_t badHandle() {
    return failWith(WTC_BAD_HANDLE, "no such connection, group or item");
}

// Reads the DataType attribute, a node id, as a built-in type. Those have ids 1 to 25 in namespace
// 0, so i=6 becomes Int32. Abstract types such as Number (i=26), enumerations and types not
// written from text give empty, and WriteOPCItem then looks at the tag's current value.
std::optional<BuiltinType> builtinOf(const DataValue &dataType) {
    if (!dataType.value || dataType.value->isArray || dataType.value->type != BuiltinType::NodeId)
        return std::nullopt;
    auto id = NodeId::parse(std::get<std::string>(dataType.value->values.front()));
    if (!id || id->ns != 0 || id->kind != NodeId::Kind::Numeric || id->numeric > 25)
        return std::nullopt;
    auto type = BuiltinType(id->numeric);
    return isWritableType(type) ? std::optional(type) : std::nullopt;
}

} // namespace

} // namespace tagclient

using namespace tagclient;

extern "C" {

// The connection is built outside the library's map and gets its handle only after connecting,
// finding the folder and listing the variables have all worked, so a failure leaves no entry
// behind.
WTCLIENT_API std::int32_t ConnectOPC(const char *machineName, const char *serverName, std::int32_t) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    std::string error;
    auto endpoint = resolveEndpoint(boundedName(machineName), boundedName(serverName), error);
    if (!endpoint)
        return failWith(WTC_ERROR, error);
    auto c = std::make_unique<Connection>();
    c->endpoint = *endpoint;
    c->client = std::make_unique<ua::Client>(settingsFromEnvironment());
    // Declared after c, so on failure it is destroyed before the client it refers to; on success
    // the client lives on in the map.
    CallDeadline deadline(*c->client);
    try {
        c->client->connect(c->endpoint);
        c->folder = resolveFolder(*c->client, c->endpoint);
        enumerateVariables(*c);
    } catch (const std::exception &e) {
        c->client->disconnect();
        return failWith(WTC_ERROR, e.what());
    }
    const std::int32_t handle = lib.nextConnection++;
    lib.connections.emplace(handle, std::move(c));
    return handle;
}

// Groups exist only in this library and nothing is sent to the server, so this also works while
// the link is down.
WTCLIENT_API std::int32_t AddOPCGroup(std::int32_t connection, const char *, std::int32_t *, float *) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    if (c == nullptr)
        return badHandle();
    const std::int32_t handle = c->nextGroup++;
    c->groups.insert(handle);
    return handle;
}

// Answered from the stored list without asking the server. AddOPCItem can renew that list, after
// which the count and the indices may differ.
WTCLIENT_API std::int32_t NumberOfOPCItems(std::int32_t connection) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    if (c == nullptr)
        return badHandle();
    return static_cast<std::int32_t>(c->variables.size());
}

WTCLIENT_API std::int32_t GetOPCItemName(std::int32_t connection, std::int32_t index, char *buffer,
                                         std::int32_t bufferSize) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    if (c == nullptr)
        return badHandle();
    if (index < 0 || std::size_t(index) >= c->variables.size() || buffer == nullptr || bufferSize <= 0)
        return failWith(WTC_ERROR, "no item " + std::to_string(index) + " or no buffer");
    const std::string name = utf8ToLatin1(c->variables[std::size_t(index)].first);
    // One byte stays for the terminator, so a size of 4 returns at most 3 characters. The check
    // above keeps a size of 0 from wrapping round to a huge length.
    const std::size_t n = std::min(name.size(), std::size_t(bufferSize) - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return 0;
}

// Looks the name up in three steps, cheapest first: the known variables, a node id in text form,
// then the variables after a fresh enumeration. A variable whose name reads like a node id
// therefore wins over that id.
WTCLIENT_API std::int32_t AddOPCItem(std::int32_t connection, std::int32_t group, const char *itemName) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    if (c == nullptr || !c->groups.contains(group))
        return badHandle();
    const std::string name = boundedName(itemName);
    CallDeadline deadline(*c->client);
    if (!ensureConnected(*c))
        return WTC_NOT_CONNECTED;
    try {
        auto lookup = [&]() -> std::optional<NodeId> {
            for (const auto &[n, id] : c->variables)
                if (n == name)
                    return id;
            return std::nullopt;
        };
        std::optional<NodeId> node = lookup();
        if (!node)
            node = NodeId::parse(name);
        if (!node) {
            // The server may have got new tags since the connect.
            enumerateVariables(*c);
            node = lookup();
        }
        if (!node)
            return failWith(WTC_UNKNOWN_ITEM, "the server has no variable \"" + name + "\"");
        // Reading the data type also tests a node id that came from text and was not found by
        // browsing, and storing it can spare WriteOPCItem a read.
        auto values = c->client->read({{*node, attribute::DataType}});
        if (status::isBad(values.front().status))
            return failWith(WTC_UNKNOWN_ITEM, "\"" + name + "\": " + status::describe(values.front().status));
        const std::int32_t handle = c->nextItem++;
        c->items.emplace(handle, Item{group, *node, builtinOf(values.front())});
        return handle;
    } catch (const std::exception &e) {
        return failure(*c, e);
    }
}

// The outputs get defined values before the handles are checked, so an early return leaves an
// empty variant, time 0 and BadNotConnected. Once the server has answered, its quality and time
// are passed on even if the status is bad.
WTCLIENT_API std::int32_t ReadOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item,
                                      WTVariant *value, std::uint64_t *fileTime, std::int32_t *quality) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    WTVariant empty;
    fillVariant(nullptr, value ? *value : empty);
    if (fileTime)
        *fileTime = 0;
    auto setQuality = [&](std::uint32_t q) {
        if (quality)
            *quality = static_cast<std::int32_t>(q);
    };
    setQuality(status::BadNotConnected);
    Connection *c = findConnection(lib, connection);
    Item *it = findItem(c, group, item);
    if (it == nullptr)
        return badHandle();
    CallDeadline deadline(*c->client);
    if (!ensureConnected(*c))
        return WTC_NOT_CONNECTED;
    try {
        DataValue dv = c->client->read({{it->node, attribute::Value}}).front();
        setQuality(dv.status);
        if (fileTime)
            *fileTime = static_cast<std::uint64_t>(
                clampDateTime(dv.sourceTimestamp.value_or(dv.serverTimestamp.value_or(0))));
        if (status::isBad(dv.status))
            return failWith(WTC_BAD_STATUS, "the value is bad: " + status::describe(dv.status));
        if (value)
            fillVariant(dv.value ? &*dv.value : nullptr, *value);
        return 0;
    } catch (const std::exception &e) {
        const std::int32_t result = failure(*c, e);
        // Only a UaError has a status to report; after other exceptions the quality set earlier
        // stays.
        if (auto ua = dynamic_cast<const UaError *>(&e))
            setQuality(ua->status());
        return result;
    }
}

// Works on its arguments alone and touches no connection, so it takes no lock.
WTCLIENT_API std::int32_t ConvertFileTimeToVBDate(const std::uint64_t *fileTime, double *date) {
    lastError.clear();
    if (fileTime == nullptr || date == nullptr)
        return failWith(WTC_ERROR, "null argument");
    *date = fileTimeToVBDate(*fileTime);
    return 0;
}

WTCLIENT_API std::int32_t WriteOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item,
                                       const WTVariant *value, std::int32_t) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    Item *it = findItem(c, group, item);
    if (it == nullptr)
        return badHandle();
    auto text = value ? writeText(*value) : std::nullopt;
    if (!text)
        return failWith(WTC_BAD_VALUE, "no value to write");
    CallDeadline deadline(*c->client);
    if (!ensureConnected(*c))
        return WTC_NOT_CONNECTED;
    try {
        // Stays String when the item has no stored type and the tag now holds null or an array.
        BuiltinType type = BuiltinType::String;
        if (it->dataType) {
            type = *it->dataType;
        } else {
            // An abstract or enumerated data type: write what the tag holds now.
            DataValue now = c->client->read({{it->node, attribute::Value}}).front();
            if (now.value && !now.value->isNull() && !now.value->isArray)
                type = now.value->type;
        }
        // A type that is not written from text, such as DateTime taken from the current value,
        // ends here with WTC_BAD_VALUE before anything is sent.
        std::string error;
        auto variant = variantFromText(*text, type, error);
        if (!variant)
            return failWith(WTC_BAD_VALUE, error);
        // A bad status returned here leaves the session as it is; only exceptions go through
        // failure, which may drop it.
        std::uint32_t result = c->client->write({{it->node, *variant}}).front();
        if (status::isBad(result))
            return failWith(WTC_BAD_STATUS, "the server refused the value: " + status::describe(result));
        return 0;
    } catch (const std::exception &e) {
        return failure(*c, e);
    }
}

// Local bookkeeping without a request, so it works while the link is down. The item must be given
// with its own group.
WTCLIENT_API std::int32_t RemoveOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    if (findItem(c, group, item) == nullptr)
        return badHandle();
    c->items.erase(item);
    return 0;
}

WTCLIENT_API std::int32_t RemoveOPCGroup(std::int32_t connection, std::int32_t group) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    Connection *c = findConnection(lib, connection);
    if (c == nullptr || c->groups.erase(group) == 0)
        return badHandle();
    // findItem compares only the number stored in the item and does not look in groups, so items
    // left behind could still be read and written.
    std::erase_if(c->items, [group](const auto &entry) { return entry.second.group == group; });
    return 0;
}

WTCLIENT_API std::int32_t DisconnectOPC(std::int32_t connection) {
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    lastError.clear();
    auto found = lib.connections.find(connection);
    if (found == lib.connections.end())
        return badHandle();
    {
        // The inner block ends the deadline before erase destroys the client, which the destructor
        // of CallDeadline still uses.
        CallDeadline deadline(*found->second->client);
        found->second->client->disconnect();
    }
    lib.connections.erase(found);
    return 0;
}

// Leaves the text in place, so a caller can ask for the length with a null buffer and then fetch
// it. With 12 characters and a size of 5, 4 are copied and 12 is returned.
WTCLIENT_API std::int32_t GetOPCLastError(char *buffer, std::int32_t bufferSize) {
    const std::string text = utf8ToLatin1(lastError);
    if (buffer != nullptr && bufferSize > 0) {
        const std::size_t n = std::min(text.size(), std::size_t(bufferSize) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
}

} // extern "C"

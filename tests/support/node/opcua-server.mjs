// OPC UA tag server for the tag client tests: node opcua-server.mjs PORT PKI-FOLDER
// Offers a PLC gateway's tags under Objects/Linha1 and prints "READY PORT" once it listens.
// Commands on stdin, one per line, answered on stdout:
//   get NAME         -> "VALUE NAME TEXT"
//   set NAME TEXT    -> "OK NAME" (converted to the tag's type)
import {
    OPCUAServer, OPCUACertificateManager, Variant, DataType, DataValue, StatusCodes,
    SecurityPolicy, MessageSecurityMode,
} from "node-opcua";
import readline from "node:readline";

const [portText, pkiFolder] = process.argv.slice(2);
if (!portText || !pkiFolder) {
    console.error("usage: node opcua-server.mjs PORT PKI-FOLDER");
    process.exit(2);
}
const port = Number(portText);

const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    alternateHostname: [],
    securityPolicies: [SecurityPolicy.None],
    securityModes: [MessageSecurityMode.None],
    allowAnonymous: true,
    serverCertificateManager: new OPCUACertificateManager({ rootFolder: pkiFolder, automaticallyAcceptUnknownCertificate: true }),
    buildInfo: { productName: "orvex-test-plc-gateway" },
});
await server.initialize();

const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const tags = new Map();

function addTag(parent, name, dataType, value, nodeName = name) {
    const variable = ns.addVariable({
        componentOf: parent,
        browseName: name,
        nodeId: "s=" + nodeName,
        dataType,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType, value }),
    });
    tags.set(nodeName, { variable, dataType });
    return variable;
}

const linha = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Linha1" });
addTag(linha, "TagWrite", DataType.Boolean, false);
addTag(linha, "TagIdent", DataType.Int16, 0);
for (let i = 0; i < 32; i++) {
    // Half of the data tags are numbers, half texts, as gateways differ.
    if (i < 16)
        addTag(linha, `TagRead[${i}]`, DataType.Int16, 0);
    else
        addTag(linha, `TagRead[${i}]`, DataType.String, "");
}
addTag(linha, "TagDouble", DataType.Double, 12.5);
addTag(linha, "TagText", DataType.String, "Linha 1 pronta");
addTag(linha, "TagGrande", DataType.String, "0123456789".repeat(20000));
addTag(linha, "TagLista", DataType.Int32, [1, 2, 3]);
const ruim = addTag(linha, "TagRuim", DataType.Int16, 0);
ruim.setValueFromSource(new Variant({ dataType: DataType.Int16, value: 0 }), StatusCodes.BadDeviceFailure);
const carimbo = addTag(linha, "TagCarimbo", DataType.Int16, 0);
carimbo.setValueFromSource(new Variant({ dataType: DataType.Int16, value: 7 }), StatusCodes.Good,
    new Date(Date.UTC(2024, 2, 15, 12, 34, 56, 789)));
const sub = ns.addFolder(linha, { browseName: "Sub" });
addTag(sub, "TagNested", DataType.UInt32, 42, "Sub.TagNested");

// Enough variables that a browse needs continuation points.
const grande = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Grande" });
for (let i = 0; i < 250; i++)
    addTag(grande, "V" + String(i).padStart(3, "0"), DataType.Int32, i, "Grande.V" + i);

function toText(v) {
    if (v === null || v === undefined)
        return "";
    if (typeof v === "boolean")
        return v ? "true" : "false";
    return String(v);
}

function fromText(dataType, text) {
    switch (dataType) {
    case DataType.Boolean: return text === "true" || text === "1";
    case DataType.String: return text;
    default: return Number(text);
    }
}

await server.start();
console.log(`READY ${port}`);

const input = readline.createInterface({ input: process.stdin });
input.on("line", (line) => {
    const [command, name, ...rest] = line.split(" ");
    const tag = tags.get(name);
    if (!tag) {
        console.log(`UNKNOWN ${name}`);
        return;
    }
    if (command === "get") {
        console.log(`VALUE ${name} ${toText(tag.variable.readValue().value.value)}`);
    } else if (command === "set") {
        const value = fromText(tag.dataType, rest.join(" "));
        tag.variable.setValueFromSource(new Variant({ dataType: tag.dataType, value }));
        console.log(`OK ${name}`);
    }
});
// The test closes stdin to stop the server.
input.on("close", async () => {
    await server.shutdown(0);
    process.exit(0);
});

// Simulated PLC of an "Asuan" line, served over OPC UA (node-opcua).
//   node asuan-plc.mjs [--port N] [--pki FOLDER] [--demo N] [--interval MS] [--bad-every N]
// Tags (namespace 1, folder Objects/Linha3), as the demo plant's station parameters name them:
//   Linha3.ErpDisponivel  Boolean  the station's ready signal, written by the station
//   Linha3.DadosProntos   Int16    raised to 1 by the PLC when a box is in Linha3.Dados[0..31]
//   Linha3.Dados[i]       Int16    the box's reading string, one character code per item, 0 unused
// The PLC delivers a box when the station is ready (ErpDisponivel 1) and DadosProntos is 0, then
// waits until the station clears DadosProntos. It prints "READY PORT" once it listens, "TAG NAME
// VALUE" whenever ErpDisponivel or DadosProntos changes, "BOX N TEXT" when it raises DadosProntos
// and "TAKEN N" when the station cleared it.
// stdin, one command a line: "box TEXT" queues a box; "bad TEXT" queues a box whose first item
// holds 300 (no character); "get NAME" answers "VALUE NAME TEXT"; "lock NAME" makes a tag
// read-only, so the station's writes to it fail; end of input stops the server.
// --demo N queues N boxes of the demo plant's line 3 (0: without end, every --interval ms);
// --bad-every N makes every N-th demo box a bad one.
import {
    OPCUAServer, OPCUACertificateManager, Variant, DataType, SecurityPolicy, MessageSecurityMode, AccessLevelFlag,
} from "node-opcua";
import readline from "node:readline";
import os from "node:os";
import path from "node:path";
import fs from "node:fs";

const options = { port: 4840, pki: "", demo: -1, interval: 2000, badEvery: 0 };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
    const value = args[i + 1];
    switch (args[i]) {
    case "--port": options.port = Number(value); i++; break;
    case "--pki": options.pki = value; i++; break;
    case "--demo": options.demo = Number(value); i++; break;
    case "--interval": options.interval = Number(value); i++; break;
    case "--bad-every": options.badEvery = Number(value); i++; break;
    default:
        console.error(`asuan-plc: unknown option ${args[i]}`);
        process.exit(2);
    }
}
if (!options.pki)
    options.pki = fs.mkdtempSync(path.join(os.tmpdir(), "asuan-plc-pki-"));

const server = new OPCUAServer({
    port: options.port,
    hostname: "127.0.0.1",
    alternateHostname: [],
    securityPolicies: [SecurityPolicy.None],
    securityModes: [MessageSecurityMode.None],
    allowAnonymous: true,
    serverCertificateManager: new OPCUACertificateManager({ rootFolder: options.pki, automaticallyAcceptUnknownCertificate: true }),
    buildInfo: { productName: "orvex-simulated-plc" },
});
await server.initialize();

const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Linha3" });
const tags = new Map();

function addTag(name, dataType, value) {
    const variable = ns.addVariable({
        componentOf: folder,
        browseName: name,
        nodeId: "s=Linha3." + name,
        dataType,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType, value }),
    });
    tags.set(name, { variable, dataType });
    return variable;
}

function read(name) {
    const v = tags.get(name).variable.readValue().value.value;
    return typeof v === "boolean" ? (v ? 1 : 0) : Number(v);
}

function write(name, value) {
    const tag = tags.get(name);
    const v = tag.dataType === DataType.Boolean ? value !== 0 : value;
    tag.variable.setValueFromSource(new Variant({ dataType: tag.dataType, value: v }));
}

for (const name of ["ErpDisponivel", "DadosProntos"]) {
    const variable = addTag(name, name === "ErpDisponivel" ? DataType.Boolean : DataType.Int16,
        name === "ErpDisponivel" ? false : 0);
    let last = read(name);
    variable.on("value_changed", () => {
        const now = read(name);
        if (now !== last) {
            last = now;
            console.log(`TAG ${name} ${now}`);
        }
    });
}
for (let i = 0; i < 32; i++)
    addTag(`Dados[${i}]`, DataType.Int16, 0);

// Demo boxes of line 3: its free pre-labels, products 1004 and 1005, weights inside the orders' limits.
const demoLabels = [[324, 1004], [325, 1004], [326, 1004], [327, 1005], [328, 1005], [329, 1005], [330, 1004]];
let demoCount = 0;
function demoBox() {
    const [label, product] = demoLabels[demoCount % demoLabels.length];
    const grams = product === 1004 ? 19600 + (demoCount * 137) % 1800 : 9800 + (demoCount * 89) % 1000;
    const pieces = 8 + demoCount % 9;
    demoCount++;
    return String(product).padStart(9, "0") + String(label).padStart(10, "0") + "R1" +
        String(pieces).padStart(3, "0") + "%" + grams + "g";
}

const queue = [];
let delivered = 0;
let waiting = false;

function deliver(box) {
    for (let i = 0; i < 32; i++)
        write(`Dados[${i}]`, i < box.text.length ? box.text.charCodeAt(i) : 0);
    if (box.bad)
        write("Dados[0]", 300);
    delivered++;
    waiting = true;
    write("DadosProntos", 1);
    console.log(`BOX ${delivered} ${box.text}`);
}

await server.start();
console.log(`READY ${options.port}`);

setInterval(() => {
    if (waiting) {
        if (read("DadosProntos") === 0) {
            waiting = false;
            console.log(`TAKEN ${delivered}`);
        }
        return;
    }
    if (queue.length > 0 && read("ErpDisponivel") === 1 && read("DadosProntos") === 0)
        deliver(queue.shift());
}, 50);

if (options.demo >= 0) {
    let made = 0;
    const feed = () => {
        if (options.demo > 0 && made >= options.demo)
            return;
        if (queue.length === 0 && !waiting) {
            made++;
            queue.push({ text: demoBox(), bad: options.badEvery > 0 && made % options.badEvery === 0 });
        }
        setTimeout(feed, options.interval);
    };
    feed();
}

const input = readline.createInterface({ input: process.stdin });
input.on("line", (line) => {
    const [command, ...rest] = line.trim().split(" ");
    const text = rest.join(" ");
    if (command === "box" || command === "bad")
        queue.push({ text, bad: command === "bad" });
    else if (command === "get" && tags.has(text))
        console.log(`VALUE ${text} ${read(text)}`);
    else if (command === "lock" && tags.has(text)) {
        tags.get(text).variable.accessLevel = AccessLevelFlag.CurrentRead;
        tags.get(text).variable.userAccessLevel = AccessLevelFlag.CurrentRead;
        console.log(`LOCKED ${text}`);
    }
});
input.on("close", async () => {
    if (options.demo >= 0)
        return; // a demo run goes on without input, until it is stopped
    await server.shutdown(0);
    process.exit(0);
});
process.on("SIGTERM", async () => {
    await server.shutdown(0);
    process.exit(0);
});

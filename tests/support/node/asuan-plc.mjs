// Simulated PLC of an "Asuan" line, served over OPC UA (node-opcua).
//   node asuan-plc.mjs [--port N] [--pki FOLDER]
// Tags (namespace 1, folder Objects/Linha3), as the demo plant's station parameters name them:
//   Linha3.ErpDisponivel  Boolean  the station's ready signal, written by the station
//   Linha3.DadosProntos   Int16    raised to 1 by the PLC when a box is in Linha3.Dados[0..31]
//   Linha3.Dados[i]       Int16    the box's reading string, one character code per item, 0 unused
// The PLC delivers a box when the station is ready (ErpDisponivel 1) and DadosProntos is 0, then
// waits until the station clears DadosProntos. It prints "READY PORT" once it listens, "TAG NAME
// VALUE" whenever ErpDisponivel or DadosProntos changes, "BOX N TEXT" when it raises DadosProntos
// and "TAKEN N" when the station cleared it.
// stdin, one command a line:
//   box TEXT                 queues a box
//   bad TEXT                 queues a box whose first item holds -1 (no character)
//   get NAME                 answers "VALUE NAME TEXT"
//   lock NAME                every write of the station to the tag fails from now on ("LOCKED NAME")
//   refuse NAME SECONDS [V]  writes to the tag (of the value V only, when given) fail for that
//                            long ("REFUSING NAME"; "REFUSED NAME V" for each write it refuses,
//                            "ACCEPTING NAME" when it is over)
//   accept NAME              ends a refusal or a lock at once ("ACCEPTING NAME")
//   restart SECONDS          the server stops ("STOPPED"), and starts again after that long with
//                            every tag at its initial value, as a PLC that lost power ("READY PORT");
//                            a box not yet taken is presented again first
// End of input stops the server. A box presented and not yet taken when the server stops is
// presented again once it is back (the same "BOX N TEXT"): the PLC cannot know whether the
// station kept it.
import {
    OPCUAServer, OPCUACertificateManager, Variant, DataType, SecurityPolicy, MessageSecurityMode, StatusCodes,
} from "node-opcua";
import readline from "node:readline";
import os from "node:os";
import path from "node:path";
import fs from "node:fs";

const options = { port: 4840, pki: "" };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
    const value = args[i + 1];
    switch (args[i]) {
    case "--port": options.port = Number(value); i++; break;
    case "--pki": options.pki = value; i++; break;
    default:
        console.error(`asuan-plc: unknown option ${args[i]}`);
        process.exit(2);
    }
}
if (!options.pki)
    options.pki = fs.mkdtempSync(path.join(os.tmpdir(), "asuan-plc-pki-"));

// The tags' values live here, so that they outlast a restart of the server only when meant to.
const types = new Map([["ErpDisponivel", DataType.Boolean], ["DadosProntos", DataType.Int16]]);
for (let i = 0; i < 32; i++)
    types.set(`Dados[${i}]`, DataType.Int16);
const values = new Map();
const watched = new Set(["ErpDisponivel", "DadosProntos"]);
// name -> { value (undefined: any) }: the writes to the tag that fail
const refusals = new Map();

function read(name) {
    return values.get(name) ?? 0;
}

function store(name, value) {
    const before = read(name);
    values.set(name, value);
    if (watched.has(name) && before !== value)
        console.log(`TAG ${name} ${value}`);
}

function resetValues() {
    for (const name of types.keys())
        store(name, 0);
}

function refused(name, value) {
    const r = refusals.get(name);
    return r !== undefined && (r.value === undefined || r.value === value);
}

function refuse(name, seconds, value) {
    const r = { value };
    refusals.set(name, r);
    if (seconds === Infinity)
        return;
    setTimeout(() => {
        if (refusals.get(name) !== r)
            return;
        refusals.delete(name);
        console.log(`ACCEPTING ${name}`);
    }, seconds * 1000);
}

// A client's write: refused on demand, else stored as a number (booleans as 1 and 0).
function writeFromStation(name, variant) {
    const v = variant.value;
    const value = typeof v === "boolean" ? (v ? 1 : 0) : Number(v);
    if (refused(name, value)) {
        console.log(`REFUSED ${name} ${value}`);
        return StatusCodes.BadNotWritable;
    }
    store(name, value);
    return StatusCodes.Good;
}

let server = null;

async function startServer() {
    server = new OPCUAServer({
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
    for (const [name, dataType] of types) {
        ns.addVariable({
            componentOf: folder,
            browseName: name,
            nodeId: "s=Linha3." + name,
            dataType,
            accessLevel: "CurrentRead | CurrentWrite",
            userAccessLevel: "CurrentRead | CurrentWrite",
            minimumSamplingInterval: 50,
            value: {
                get: () => new Variant({ dataType, value: dataType === DataType.Boolean ? read(name) !== 0 : read(name) }),
                set: (variant) => writeFromStation(name, variant),
            },
        });
    }
    await server.start();
    console.log(`READY ${options.port}`);
}

resetValues();
await startServer();

const queue = [];
let delivered = 0;
let presented = null; // the box in the data items, until the station takes it
let running = true;

function deliver(box) {
    for (let i = 0; i < 32; i++)
        store(`Dados[${i}]`, i < box.text.length ? box.text.charCodeAt(i) : 0);
    if (box.bad)
        store("Dados[0]", -1);
    if (box.number === undefined)
        box.number = ++delivered;
    presented = box;
    store("DadosProntos", 1);
    console.log(`BOX ${box.number} ${box.text}`);
}

setInterval(() => {
    if (!running)
        return;
    if (presented) {
        if (read("DadosProntos") === 0) {
            console.log(`TAKEN ${presented.number}`);
            presented = null;
        }
        return;
    }
    if (queue.length > 0 && read("ErpDisponivel") === 1 && read("DadosProntos") === 0)
        deliver(queue.shift());
}, 50);

async function restart(seconds) {
    running = false;
    await server.shutdown(0);
    console.log("STOPPED");
    if (presented) {
        queue.unshift(presented);
        presented = null;
    }
    resetValues();
    setTimeout(async () => {
        await startServer();
        running = true;
    }, seconds * 1000);
}

const input = readline.createInterface({ input: process.stdin });
input.on("line", (line) => {
    const [command, ...rest] = line.trim().split(" ");
    const text = rest.join(" ");
    if (command === "box" || command === "bad")
        queue.push({ text, bad: command === "bad" });
    else if (command === "get" && types.has(text))
        console.log(`VALUE ${text} ${read(text)}`);
    else if (command === "lock" && types.has(text)) {
        refuse(text, Infinity, undefined);
        console.log(`LOCKED ${text}`);
    } else if (command === "refuse" && types.has(rest[0]) && Number(rest[1]) > 0) {
        refuse(rest[0], Number(rest[1]), rest.length > 2 ? Number(rest[2]) : undefined);
        console.log(`REFUSING ${rest[0]}`);
    } else if (command === "accept" && types.has(text)) {
        refusals.delete(text);
        console.log(`ACCEPTING ${text}`);
    } else if (command === "restart" && Number(text) >= 0 && running)
        restart(Number(text));
    else if (command !== "")
        console.error(`asuan-plc: unknown command: ${line}`);
});
input.on("close", async () => {
    await server.shutdown(0);
    process.exit(0);
});
process.on("SIGTERM", async () => {
    await server.shutdown(0);
    process.exit(0);
});

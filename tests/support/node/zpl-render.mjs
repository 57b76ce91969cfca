// Renders a ZPL label to PNG: node zpl-render.mjs LABEL.zpl OUT.png [dpmm] [width-mm] [height-mm]
// Used by the label tests (and by people) to see what a label shows; zbarimg then reads its barcodes.
import { ready } from "zpl-renderer-js";
import fs from "node:fs";

const [input, output, dpmm = "8", width = "101.6", height = "203.2"] = process.argv.slice(2);
if (!input || !output) {
    console.error("uso: node zpl-render.mjs ETIQUETA.zpl SAIDA.png [dpmm] [largura-mm] [altura-mm]");
    process.exit(2);
}
const zpl = fs.readFileSync(input, "utf8");
const { api } = await ready;
const png = await api.zplToBase64Async(zpl, Number(width), Number(height), Number(dpmm));
fs.writeFileSync(output, Buffer.from(png, "base64"));
process.exit(0);

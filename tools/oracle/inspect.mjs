// Prints what mdb-reader (an independent Jet reader) sees in a database, in a plain line format
// that the tests compare with what they wrote:
//   table <name> <rowCount>
//   column <name> <type> <size>
//   row <value>\t<value>...
// Values: \N for NULL; Yes/No as 0/1; integers in decimal; Single and Double as the hex of the
// little-endian IEEE double; dates as milliseconds since 1970 (mdb-reader's own conversion); text
// as a JSON string; binary, OLE and GUID values as lowercase hex.
// Usage: node inspect.mjs FILE [TABLE...]   (no table: every table, system tables included)
import MDBReader from "mdb-reader";
import { readFileSync } from "fs";

const [file, ...wanted] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const names = wanted.length > 0 ? wanted
    : reader.getTableNames({ normalTables: true, systemTables: true, linkedTables: false });

function format(value, type) {
    if (value === null || value === undefined) return "\\N";
    switch (type) {
        case "boolean": return value ? "1" : "0";
        case "float":
        case "double": {
            const bytes = Buffer.alloc(8);
            bytes.writeDoubleLE(value);
            return bytes.toString("hex");
        }
        case "datetime": return String(value.getTime());
        case "text":
        case "memo": return JSON.stringify(value);
        case "binary":
        case "ole": return Buffer.from(value).toString("hex");
        default: return String(value);
    }
}

const out = [];
for (const name of names) {
    const table = reader.getTable(name);
    const columns = table.getColumns();
    out.push(`table ${name} ${table.rowCount}`);
    for (const column of columns) out.push(`column ${column.name} ${column.type} ${column.size}`);
    for (const row of table.getData()) {
        out.push("row " + columns.map((c) => format(row[c.name], c.type)).join("\t"));
    }
}
process.stdout.write(out.join("\n") + "\n");

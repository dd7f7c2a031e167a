// Dumps a Jet file through mdb-reader in exactly the JSON-lines format of `lyrasafe-cli mdb dump`,
// so that the two readers' output can be compared line by line.
//
//   node dump.mjs FILE [TABLE...] [--system] [--nulls-as-defaults]
//
// --nulls-as-defaults prints, in place of each NULL, the value a reader that leaves the fields of
// NULL columns at their initial values ends with: "" for text, 0 for numbers, false for Yes/No,
// "1899-12-30T00:00:00.000" for dates (the data access layer's records compare against this).
//
// Exit 0 when every table was read; 1 with a message on standard error naming the file, the table
// and the reason when one could not be (the other tables are still printed).
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const args = process.argv.slice(2);
const system = args.includes("--system");
const nullsAsDefaults = args.includes("--nulls-as-defaults");
const [file, ...wanted] = args.filter((arg) => !arg.startsWith("--"));
if (!file) {
    process.stderr.write("usage: node dump.mjs FILE [TABLE...] [--system]\n");
    process.exit(2);
}

// mdb-reader's type names, in ours.
const typeNames = { float: "single", repid: "guid" };

const OLE_EPOCH_MS = -2209161600000; // 1899-12-30T00:00:00Z
const DAY_MS = 86400000;

function pad(value, width) {
    return String(value).padStart(width, "0");
}

// Numbers as ECMAScript prints them, with what JSON cannot hold spelled out.
function number(value) {
    if (Number.isNaN(value)) return '"NaN"';
    if (value === Infinity) return '"Infinity"';
    if (value === -Infinity) return '"-Infinity"';
    if (Object.is(value, -0)) return "-0";
    return String(value);
}

// mdb-reader turns the stored day count d into the instant (d - 25569) days after 1970, which
// for days before 1899-12-30 differs from what the count means (the fraction still counts the
// time forward from midnight); undo that, then print the calendar date and time.
function dateTime(date) {
    let ms = date.getTime();
    if (Number.isNaN(ms)) return '"NaN"';
    const days = ms / DAY_MS + 25569;
    if (days < 0) {
        const whole = Math.trunc(days);
        ms = Math.round((whole + (whole - days) - 25569) * 86400 * 1000);
    }
    const when = new Date(ms);
    const year = when.getUTCFullYear();
    if (year < 1 || year > 9999) return number((ms - OLE_EPOCH_MS) / DAY_MS);
    return (
        '"' + pad(year, 4) + "-" + pad(when.getUTCMonth() + 1, 2) + "-" + pad(when.getUTCDate(), 2) +
        "T" + pad(when.getUTCHours(), 2) + ":" + pad(when.getUTCMinutes(), 2) + ":" +
        pad(when.getUTCSeconds(), 2) + "." + pad(when.getUTCMilliseconds(), 3) + '"'
    );
}

const defaults = {
    text: '""',
    memo: '""',
    datetime: '"1899-12-30T00:00:00.000"',
    boolean: "false",
};

function value(type, v) {
    if (v === null || v === undefined) return nullsAsDefaults ? (defaults[type] ?? "0") : "null";
    switch (type) {
        case "boolean":
            return v ? "true" : "false";
        case "byte":
        case "integer":
        case "long":
        case "complex":
            return String(v);
        case "float":
        case "double":
            return number(v);
        case "datetime":
            return dateTime(v);
        case "currency":
        case "numeric":
            // The same number without a sign on zero.
            return JSON.stringify(/^-[0.]*$/.test(v) ? v.slice(1) : v);
        case "repid":
            return JSON.stringify("{" + v.toUpperCase() + "}");
        case "binary":
        case "ole":
            return JSON.stringify("0x" + Buffer.from(v).toString("hex"));
        case "bigint":
            return String(v);
        default:
            return JSON.stringify(v);
    }
}

let failed = false;
function complain(table, error) {
    failed = true;
    const where = table === null ? "" : `: table "${table}"`;
    process.stderr.write(`dump.mjs: ${file}${where}: ${error.message ?? error}\n`);
}

let reader;
try {
    reader = new MDBReader(readFileSync(file));
} catch (error) {
    complain(null, error);
    process.exit(1);
}

const all = reader.getTableNames({ normalTables: true, systemTables: true });
const systemNames = new Set(reader.getTableNames({ normalTables: false, systemTables: true }));
let tables;
if (wanted.length === 0) {
    tables = reader.getTableNames({ normalTables: true, systemTables: system });
} else {
    tables = [];
    for (const name of wanted) {
        const found = all.find((t) => t.toLowerCase() === name.toLowerCase());
        if (found === undefined) complain(name, new Error("no such table"));
        else tables.push(found);
    }
}

for (const name of tables) {
    try {
        const table = reader.getTable(name);
        const columns = table.getColumns();
        const rows = table.getData();
        const lines = [];
        lines.push(
            `{"table": ${JSON.stringify(name)}, "system": ${systemNames.has(name)}, ` +
                `"rowCount": ${table.rowCount}, "columnCount": ${table.columnCount}}`,
        );
        columns.forEach((column, index) => {
            const type = typeNames[column.type] ?? column.type;
            lines.push(`{"column": ${JSON.stringify(column.name)}, "index": ${index}, "type": "${type}"}`);
        });
        for (const row of rows) {
            lines.push("[" + columns.map((c) => value(c.type, row[c.name])).join(", ") + "]");
        }
        process.stdout.write(lines.join("\n") + "\n");
    } catch (error) {
        complain(name, error);
    }
}
process.exitCode = failed ? 1 : 0;

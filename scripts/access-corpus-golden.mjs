// Writes the golden values of the Access-made corpus: every value of every
// user table of each .mdb under tests/fixtures/access-corpus, as read by
// node's mdb-reader, an independent reader of the format. The corpus test
// compares the project's own reader with them and needs no node itself.
//
//   scripts/access-corpus-golden.sh        (installs mdb-reader, runs this)
//
// One file per database, golden/<folder>/<name>.tsv, of tab-separated lines:
//   table   NAME   ROWS   COLUMNS
//   column  NAME   TYPE              (mdb-reader's name of the column type)
//   value   ROW    COLUMN   KIND   TEXT
// ROW counts from 0 in mdb-reader's order. KIND and TEXT are given as the
// project's reader gives a value (src/core/column_value.h): null, text,
// number (plain decimal, never an exponent), truth (True or False), date
// (YYYY-MM-DD HH:MM:SS), and binary (hexadecimal octets) for the OLE and
// binary columns. TEXT escapes backslash, tab, CR, LF and other control
// characters as \\, \t, \r, \n and \xHH.
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import MDBReader from "mdb-reader";

const corpus = process.argv[2];
const version = process.argv[3];

function escape(text) {
  let out = "";
  for (const c of text) {
    const code = c.codePointAt(0);
    if (c === "\\") out += "\\\\";
    else if (c === "\t") out += "\\t";
    else if (c === "\n") out += "\\n";
    else if (c === "\r") out += "\\r";
    else if (code < 0x20 || code === 0x7f) out += "\\x" + code.toString(16).padStart(2, "0");
    else out += c;
  }
  return out;
}

// Digits and a decimal exponent (as JavaScript writes a number's shortest
// form) into plain decimal text.
function plain(text) {
  let negative = false;
  if (text.startsWith("-")) {
    negative = true;
    text = text.slice(1);
  }
  let [mantissa, exponent] = text.toLowerCase().split("e");
  exponent = Number(exponent ?? 0);
  let [whole, fraction = ""] = mantissa.split(".");
  let digits = whole + fraction;
  let point = whole.length + exponent;
  if (point <= 0) {
    digits = "0".repeat(1 - point) + digits;
    point = 1;
  } else if (point > digits.length) {
    digits = digits + "0".repeat(point - digits.length);
  }
  whole = digits.slice(0, point).replace(/^0+(?=\d)/, "");
  fraction = digits.slice(point).replace(/0+$/, "");
  let result = fraction ? `${whole}.${fraction}` : whole;
  if (result === "0") negative = false;
  return (negative ? "-" : "") + result;
}

// The shortest digits that read back as the same Single.
function singleText(value) {
  if (!Number.isFinite(value)) return String(value);
  for (let precision = 1; precision <= 9; ++precision) {
    const candidate = Number(value.toPrecision(precision));
    if (Math.fround(candidate) === value) return plain(String(candidate));
  }
  return plain(String(value));
}

function pad(number, width) {
  return String(number).padStart(width, "0");
}

function dateText(date) {
  // The reader keeps whole seconds.
  const seconds = Math.round(date.getTime() / 1000);
  const d = new Date(seconds * 1000);
  return (
    `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)} ` +
    `${pad(d.getUTCHours(), 2)}:${pad(d.getUTCMinutes(), 2)}:${pad(d.getUTCSeconds(), 2)}`
  );
}

function kindAndText(value, type) {
  if (value === null || value === undefined) return ["null", ""];
  switch (type) {
    case "boolean":
      return ["truth", value ? "True" : "False"];
    case "byte":
    case "integer":
    case "long":
      return ["number", String(value)];
    case "double":
      return ["number", plain(String(value))];
    case "float":
      return ["number", singleText(value)];
    case "currency":
    case "numeric":
      return ["number", plain(String(value))];
    case "datetime":
      return ["date", dateText(value)];
    case "repid":
      return ["text", "{" + String(value).toUpperCase() + "}"];
    case "text":
    case "memo":
      return ["text", String(value)];
    case "binary":
    case "ole":
      return ["binary", Buffer.from(value).toString("hex")];
    default:
      return ["unsupported", String(value)];
  }
}

for (const folder of ["V1997", "V2000", "V2003"]) {
  const names = readdirSync(join(corpus, folder)).filter((name) => name.endsWith(".mdb")).sort();
  mkdirSync(join(corpus, "golden", folder), { recursive: true });
  for (const name of names) {
    const reader = new MDBReader(readFileSync(join(corpus, folder, name)));
    const lines = [`# ${folder}/${name} as mdb-reader ${version} reads it; made by scripts/access-corpus-golden.sh`];
    for (const tableName of reader.getTableNames()) {
      const table = reader.getTable(tableName);
      const columns = table.getColumns();
      const rows = table.getData();
      lines.push(["table", escape(tableName), rows.length, columns.length].join("\t"));
      for (const column of columns) lines.push(["column", escape(column.name), column.type].join("\t"));
      rows.forEach((row, index) => {
        for (const column of columns) {
          const [kind, text] = kindAndText(row[column.name], column.type);
          lines.push(["value", index, escape(column.name), kind, escape(text)].join("\t"));
        }
      });
    }
    writeFileSync(join(corpus, "golden", folder, name.replace(/\.mdb$/, ".tsv")), lines.join("\n") + "\n");
  }
}

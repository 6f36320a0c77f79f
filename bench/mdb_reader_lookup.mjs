// The same lookup with node's mdb-reader: opens the file, finds the first
// row of VLAN, in table order, with this RecNo and IfIndex, and prints the
// microseconds that took and what it found, in vorbaxen_lookup_once's form.
//
//   node mdb_reader_lookup.mjs FILE RECNO IFINDEX
//
// compare.sh copies this script beside its node_modules, where the import
// below resolves. mdb-reader has no query or index: a user reads the rows
// (here only the columns the trap needs) and searches them.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, recNoText, ifIndexText] = process.argv.slice(2);
const recNo = Number(recNoText);
const ifIndex = Number(ifIndexText);

const start = process.hrtime.bigint();
const reader = new MDBReader(readFileSync(file));
const table = reader.getTable("VLAN");
const rows = table.getData({
  columns: ["RecNo", "IfIndex", "IpAddr", "IfDescr", "IfAlias", "IsTrunk", "VlanID", "IfSpeed"],
});
const row = rows.find((r) => r.RecNo === recNo && r.IfIndex === ifIndex);
const elapsed = (process.hrtime.bigint() - start) / 1000n;

const text = (value, absent) => (value === null || value === undefined ? absent : String(value));
if (row === undefined) {
  console.log(`${elapsed} not-found`);
} else {
  console.log(
    `${elapsed} ${text(row.IpAddr, "")}|${text(row.IfDescr, "")}|${text(row.IfAlias, "n/a")}|` +
      `${text(row.IfSpeed, "")}|${row.VlanID ?? 0}|${row.IsTrunk ? 1 : 2}`,
  );
}

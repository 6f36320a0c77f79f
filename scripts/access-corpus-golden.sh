#!/bin/sh
# Writes tests/fixtures/access-corpus/golden/ again from the corpus with
# node's mdb-reader (see access-corpus-golden.mjs). Run it only when the
# corpus changes; the test reads what it wrote and needs no node.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
mdb_reader_version=3.2.0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/scripts/access-corpus-golden.mjs" "$work/"
(cd "$work" && npm install --no-audit --no-fund --silent "mdb-reader@$mdb_reader_version")
node "$work/access-corpus-golden.mjs" "$top/tests/fixtures/access-corpus" "$mdb_reader_version"

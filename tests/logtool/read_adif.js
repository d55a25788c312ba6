// Reads an ADIF file with adif-parser-ts, a reader written by others, and
// prints every field it found, one a line:
//   header NAME="value"
//   record N NAME="value"
// Values are JSON strings, so stray spaces or markup left in a value show.
'use strict';

const fs = require('fs');
const { AdifParser } = require('adif-parser-ts');

const file = process.argv[2];
if (!file) {
    console.error('usage: node read_adif.js FILE.adi');
    process.exit(2);
}
// ADIF counts field lengths in bytes: read one character per byte.
const parsed = AdifParser.parseAdi(fs.readFileSync(file, 'latin1'));
for (const [name, value] of Object.entries(parsed.header || {}))
    console.log(`header ${name}=${JSON.stringify(value)}`);
(parsed.records || []).forEach((record, i) => {
    for (const [name, value] of Object.entries(record))
        console.log(`record ${i + 1} ${name}=${JSON.stringify(value)}`);
});

// Writes the cross-check vectors that the stack's C++ tests read, made with
// matter.js's own functions. Run after `npm ci` in this directory:
//   node make-vectors.mjs ../../../platform/matter
// Certificates carry fresh keys each run, so they are remade only with NEW_CERTS=1.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { codeVectorsInc } from "./codes.mjs";
import { dnssdVectorsInc } from "./dnssd.mjs";
import { spake2pVectorsInc } from "./spake2p.mjs";
import { certVectorsInc } from "./certs.mjs";
import { imVectorsInc } from "./im.mjs";

const root = process.argv[2] ?? "../../../platform/matter";
const header = "// Made by tests/matter/oracle/make-vectors.mjs with matter.js; do not edit.\n";
writeFileSync(join(root, "setup/testdata/code_vectors.inc"), header + codeVectorsInc());
writeFileSync(join(root, "dnssd/testdata/dnssd_vectors.inc"), header + dnssdVectorsInc());
writeFileSync(join(root, "crypto/testdata/spake2p_vectors.inc"), header + (await spake2pVectorsInc()));
if (process.env.NEW_CERTS) writeFileSync(join(root, "credentials/testdata/cert_vectors.inc"), header + (await certVectorsInc()));
writeFileSync(join(root, "im/testdata/im_vectors.inc"), header + imVectorsInc());
console.log("vectors written under", root);

// Operational certificate vectors from matter.js's certificate authority: a root
// (RCAC), an intermediate (ICAC) and a node certificate (NOC), each in Matter
// TLV and in X.509 DER, for a fabric with and one without an intermediate.
import { Bytes } from "@matter/general";
import { NodeJsCrypto } from "@matter/nodejs";
import { CertificateAuthority, Fabric, Icac, Noc, Rcac } from "@matter/protocol";
import { FabricId, FabricIndex, NodeId, VendorId } from "@matter/types";

const crypto = new NodeJsCrypto();
const hex = b => Buffer.from(Bytes.of(b)).toString("hex");

async function chain(withIcac, fabricId, nodeId) {
    const ca = await CertificateAuthority.create(crypto, withIcac);
    const nodeKey = await crypto.createKeyPair();
    const noc = await ca.generateNoc(nodeKey.publicKey, FabricId(fabricId), NodeId(nodeId));
    const rcac = Rcac.fromTlv(ca.rootCert);
    const icac = withIcac ? Icac.fromTlv(ca.icacCert) : undefined;
    const nocCert = Noc.fromTlv(noc);
    await nocCert.verify(crypto, rcac, icac);
    // The fabric as matter.js derives its identity: compressed fabric ID, operational IPK, a destination ID.
    const epochKey = Bytes.fromHex("4a71cd6a42a0b1b1e3e8c4b14bd1a0e2");
    const fabric = await Fabric.create(crypto, {
        fabricIndex: FabricIndex(1),
        fabricId: FabricId(fabricId),
        nodeId: NodeId(nodeId),
        rootNodeId: NodeId(1),
        keyPair: nodeKey.keyPair,
        rootVendorId: VendorId(0xfff1),
        rootCert: ca.rootCert,
        identityProtectionKey: epochKey,
        intermediateCACert: withIcac ? ca.icacCert : undefined,
        operationalCert: noc,
        label: "",
    });
    const random = Bytes.fromHex("7e17c0e8db2f4a1e81b60e0fd1cd2dc9a5f3bd6c1b0cbc6e1a9bd8f6a28ee2e1");
    const destination = await fabric.currentDestinationIdFor(NodeId(nodeId), random);
    return {
        compressed: fabric.globalId,
        ipk: hex(fabric.operationalIdentityProtectionKey),
        random: hex(random),
        destination: hex(destination),
        fabricId,
        nodeId,
        rcacTlv: hex(ca.rootCert),
        rcacDer: hex(rcac.asSignedDer()),
        icacTlv: withIcac ? hex(ca.icacCert) : "",
        icacDer: withIcac ? hex(icac.asSignedDer()) : "",
        nocTlv: hex(noc),
        nocDer: hex(nocCert.asSignedDer()),
        nocKey: hex(nodeKey.publicKey),
    };
}

export async function certVectorsInc() {
    const rows = [await chain(true, 0x2906c908d115d362n, 0x8fc7772401cd0696n), await chain(false, 1n, 0x1122n)];
    let out = "#ifdef CERT_CHAIN\n";
    for (const r of rows) {
        out +=
            `CERT_CHAIN(0x${r.fabricId.toString(16)}ull, 0x${r.nodeId.toString(16)}ull, "${r.rcacTlv}", "${r.rcacDer}", ` +
            `"${r.icacTlv}", "${r.icacDer}", "${r.nocTlv}", "${r.nocDer}", "${r.nocKey}", ` +
            `0x${r.compressed.toString(16)}ull, "${r.ipk}", "${r.random}", "${r.destination}")\n`;
    }
    return out + "#endif\n";
}

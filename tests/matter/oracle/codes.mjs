// Pairing-code vectors from matter.js's own codecs: each row is a payload and the
// QR and manual codes that matter.js makes of it.
import { ManualPairingCodeCodec, QrPairingCodeCodec } from "@matter/main/types";

const payloads = [
    { discriminator: 3840, passcode: 20202021, vendorId: 0xfff1, productId: 0x8000, flowType: 0, caps: 4 },
    { discriminator: 0, passcode: 1, vendorId: 0, productId: 0, flowType: 0, caps: 4 },
    { discriminator: 0xfff, passcode: 99999998, vendorId: 0xffff, productId: 0xffff, flowType: 0, caps: 4 },
    { discriminator: 0x123, passcode: 34567890, vendorId: 0x1234, productId: 0x5678, flowType: 1, caps: 6 },
    { discriminator: 2222, passcode: 10203040, vendorId: 0xfff2, productId: 0x8001, flowType: 2, caps: 4 },
    { discriminator: 0x800, passcode: 16384, vendorId: 1, productId: 2, flowType: 2, caps: 7 },
];

export function codeVectors() {
    return payloads.map(p => {
        const qr = QrPairingCodeCodec.encode([
            {
                version: 0,
                vendorId: p.vendorId,
                productId: p.productId,
                flowType: p.flowType,
                discoveryCapabilities: p.caps,
                discriminator: p.discriminator,
                passcode: p.passcode,
            },
        ]);
        const manual = ManualPairingCodeCodec.encode({
            discriminator: p.discriminator,
            passcode: p.passcode,
            ...(p.flowType === 2 ? { vendorId: p.vendorId, productId: p.productId } : {}),
        });
        return { ...p, qr, manual };
    });
}

export function codeVectorsInc() {
    const rows = codeVectors().map(
        v =>
            `{${v.discriminator}, ${v.passcode}, 0x${v.vendorId.toString(16)}, 0x${v.productId.toString(16)}, ` +
            `${v.flowType}, ${v.caps}, "${v.qr}", "${v.manual}"},`,
    );
    return rows.join("\n") + "\n";
}

// SPAKE2+ vectors from matter.js's Spake2p: the verifier of a passcode, and one
// exchange with fixed random scalars, as both sides compute it.
import { Bytes, Spake2p } from "@matter/general";
import { NodeJsCrypto } from "@matter/nodejs";

const crypto = new NodeJsCrypto();
const hex = b => Buffer.from(Bytes.of(b)).toString("hex");
const bigHex = n => n.toString(16).padStart(64, "0");

export async function spake2pVectorsInc() {
    const rows = [
        { passcode: 20202021, salt: "SPAKE2P Key Salt", iterations: 1000 },
        { passcode: 34567890, salt: "0123456789abcdef0123456789abcdef", iterations: 2000 },
    ];
    let out = "#ifdef SPAKE2P_VERIFIER\n";
    const exchanges = [];
    for (const r of rows) {
        const pbkdf = { iterations: r.iterations, salt: Bytes.fromString(r.salt) };
        const { w0, w1 } = await Spake2p.computeW0W1(crypto, pbkdf, r.passcode);
        const { L } = await Spake2p.computeW0L(crypto, pbkdf, r.passcode);
        out += `SPAKE2P_VERIFIER(${r.passcode}, "${r.salt}", ${r.iterations}, "${bigHex(w0)}", "${bigHex(w1)}", "${hex(L)}")\n`;
        exchanges.push({ w0, w1, L });
    }
    out += "#endif\n#ifdef SPAKE2P_EXCHANGE\n";
    const context = Bytes.fromHex("a1".repeat(32));
    const x = 0x1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdefn;
    const y = 0x0fedcba987654321fedcba987654321fedcba987654321fedcba987654321fn;
    for (const { w0, w1, L } of exchanges) {
        const prover = new Spake2p(crypto, context, x, w0);
        const verifier = new Spake2p(crypto, context, y, w0);
        const X = prover.computeX();
        const Y = verifier.computeY();
        const p = await prover.computeSecretAndVerifiersFromY(w1, X, Y);
        const v = await verifier.computeSecretAndVerifiersFromX(Bytes.of(L), X, Y);
        if (hex(p.Ke) !== hex(v.Ke)) throw new Error("matter.js sides disagree");
        out +=
            `SPAKE2P_EXCHANGE("${hex(context)}", "${bigHex(w0)}", "${hex(L)}", "${bigHex(x)}", "${bigHex(y)}", ` +
            `"${hex(X)}", "${hex(Y)}", "${hex(v.Ke)}", "${hex(v.hAY)}", "${hex(v.hBX)}")\n`;
    }
    out += "#endif\n";
    return out;
}

// DNS-SD vectors from matter.js's DNS codec: the queries a matter.js controller
// sends to find a node, and a response as matter.js encodes it, for our
// responder and reader to take.
import { DnsCodec, DnsMessageType, DnsRecordType, DnsRecordClass } from "@matter/general";
import { AAAARecord, PtrRecord, SrvRecord, TxtRecord } from "@matter/general";

const hex = bytes => Buffer.from(bytes).toString("hex");

const query = (name, recordType) =>
    hex(
        DnsCodec.encode({
            messageType: DnsMessageType.Query,
            transactionId: 0,
            queries: [{ name, recordType, recordClass: DnsRecordClass.IN }],
            answers: [],
            authorities: [],
            additionalRecords: [],
        }),
    );

export function dnssdVectorsInc() {
    const queries = [
        ["_matterc._udp.local", DnsRecordType.PTR],
        ["_L3840._sub._matterc._udp.local", DnsRecordType.PTR],
        ["_S15._sub._matterc._udp.local", DnsRecordType.PTR],
        ["_CM._sub._matterc._udp.local", DnsRecordType.PTR],
        ["0123456789ABCDEF._matterc._udp.local", DnsRecordType.ANY],
        ["_IA1B2C3D4E5F60718._sub._matter._tcp.local", DnsRecordType.PTR],
        ["A1B2C3D4E5F60718-0000000000000042._matter._tcp.local", DnsRecordType.SRV],
        ["A1B2C3D4E5F60718-0000000000000042._matter._tcp.local", DnsRecordType.TXT],
        ["02AABBCCDDEE.local", DnsRecordType.AAAA],
        ["_L1234._sub._matterc._udp.local", DnsRecordType.PTR],
        ["_matter._tcp.local", DnsRecordType.PTR],
    ];
    let out = "// matter.js queries: name asked, type, the message.\n";
    out += "#ifdef DNSSD_QUERY\n";
    for (const [name, type] of queries) out += `DNSSD_QUERY("${name}", ${type}, "${query(name, type)}")\n`;
    out += "#endif\n";
    const instance = "0123456789ABCDEF._matterc._udp.local";
    const response = DnsCodec.encode({
        messageType: DnsMessageType.Response,
        transactionId: 0,
        queries: [],
        answers: [
            PtrRecord("_matterc._udp.local", instance),
            SrvRecord(instance, { priority: 0, weight: 0, port: 5540, target: "02AABBCCDDEE.local" }),
        ],
        authorities: [],
        additionalRecords: [
            TxtRecord(instance, ["D=3840", "CM=1", "VP=65521+32768"]),
            AAAARecord("02AABBCCDDEE.local", "fe80::aa:bbff:fecc:ddee"),
        ],
    });
    out += "// a response as matter.js encodes it\n";
    out += "#ifdef DNSSD_RESPONSE\n";
    out += `DNSSD_RESPONSE("${hex(response)}")\n`;
    out += "#endif\n";
    return out;
}

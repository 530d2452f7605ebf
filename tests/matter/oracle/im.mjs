// Interaction model request vectors encoded by matter.js's message schemas: what a
// matter.js controller sends for a read (with a wildcard), an invoke, a write, a
// subscribe, a timed request and a status response.
import {
    TlvInvokeRequest,
    TlvNoArguments,
    TlvReadRequest,
    TlvStatusResponse,
    TlvSubscribeRequest,
    TlvTimedRequest,
    TlvUInt8,
    TlvWriteRequest,
} from "@matter/main/types";

const hex = b => Buffer.from(b).toString("hex");

export function imVectorsInc() {
    const rows = {
        read: TlvReadRequest.encode({
            attributeRequests: [{ endpointId: 1, clusterId: 6, attributeId: 0 }, {}],
            isFabricFiltered: true,
            interactionModelRevision: 12,
        }),
        invoke: TlvInvokeRequest.encode({
            suppressResponse: false,
            timedRequest: true,
            invokeRequests: [
                { commandPath: { endpointId: 1, clusterId: 6, commandId: 2 }, commandFields: TlvNoArguments.encodeTlv(undefined) },
            ],
            interactionModelRevision: 12,
        }),
        write: TlvWriteRequest.encode({
            suppressResponse: false,
            timedRequest: false,
            writeRequests: [{ path: { endpointId: 1, clusterId: 6, attributeId: 0x4003 }, data: TlvUInt8.encodeTlv(1), dataVersion: 7 }],
            moreChunkedMessages: false,
            interactionModelRevision: 12,
        }),
        subscribe: TlvSubscribeRequest.encode({
            keepSubscriptions: true,
            minIntervalFloorSeconds: 1,
            maxIntervalCeilingSeconds: 60,
            attributeRequests: [{ endpointId: 1, clusterId: 6 }],
            eventRequests: [{ endpointId: 0, clusterId: 0x28, eventId: 0 }],
            isFabricFiltered: false,
            interactionModelRevision: 12,
        }),
        timed: TlvTimedRequest.encode({ timeout: 5000, interactionModelRevision: 12 }),
        status: TlvStatusResponse.encode({ status: 0x81, interactionModelRevision: 12 }),
    };
    let out = "";
    for (const [name, bytes] of Object.entries(rows)) out += `#define IM_${name.toUpperCase()} "${hex(bytes)}"\n`;
    return out;
}

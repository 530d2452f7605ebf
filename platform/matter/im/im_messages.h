/**
 * @file im_messages.h
 * The interaction model's messages: parsing of the requests a node receives
 * (read, subscribe, write, invoke, timed, status) into views over their TLV,
 * and building of what it sends (reports, write and invoke responses,
 * subscribe and status responses). A report is built so that it can stop at
 * any attribute that no longer fits and say more chunks follow: room for its
 * closing fields is kept back from the start.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "im/im_paths.h"
#include "im/im_status.h"
#include "support/chip_error.h"
#include "support/span.h"
#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"

namespace chip::app {

using Protocols::InteractionModel::Status;

/* Steps through the elements of an array found in a message. */
class ArrayIterator {
public:
    ArrayIterator() = default;
    explicit ArrayIterator(const TLV::TLVReader& array) : mReader(array), mValid(true) {}
    /* CHIP_END_OF_TLV after the last element (or if the array was absent). */
    CHIP_ERROR Next();
    TLV::TLVReader& Reader() { return mReader; }

private:
    TLV::TLVReader mReader;
    TLV::TLVType mOuter = TLV::kTLVType_NotSpecified;
    bool mValid = false, mEntered = false;
};

struct ReadRequest {
    ArrayIterator attributes, events, eventFilters, dataVersionFilters;
    bool fabricFiltered = true;
};

struct SubscribeRequest {
    ArrayIterator attributes, events, eventFilters, dataVersionFilters;
    bool keepSubscriptions = false;
    uint16_t minIntervalFloor = 0;
    uint16_t maxIntervalCeiling = 0;
    bool fabricFiltered = true;
};

struct WriteRequest {
    ArrayIterator writes;
    bool suppressResponse = false, timedRequest = false, moreChunkedMessages = false;
};

struct InvokeRequest {
    ArrayIterator invokes;
    bool suppressResponse = false, timedRequest = false;
};

CHIP_ERROR Parse(ByteSpan message, ReadRequest& out);
CHIP_ERROR Parse(ByteSpan message, SubscribeRequest& out);
CHIP_ERROR Parse(ByteSpan message, WriteRequest& out);
CHIP_ERROR Parse(ByteSpan message, InvokeRequest& out);
CHIP_ERROR ParseTimedRequest(ByteSpan message, uint16_t& timeoutMs);
CHIP_ERROR ParseStatusResponse(ByteSpan message, Status& status);

/* One AttributeDataIB of a write: the path, the data version if given, the data at `data`. */
struct AttributeData {
    AttributePathParams path;
    bool hasDataVersion = false;
    uint32_t dataVersion = 0;
    TLV::TLVReader data;
};
CHIP_ERROR DecodeAttributeData(TLV::TLVReader& reader, AttributeData& out);

/* One CommandDataIB of an invoke: the path, the fields structure at `fields`, the reference if any. */
struct CommandData {
    CommandPath path;
    TLV::TLVReader fields;
    bool hasRef = false;
    uint16_t ref = 0;
};
CHIP_ERROR DecodeCommandData(TLV::TLVReader& reader, CommandData& out);

CHIP_ERROR EncodeStatusIB(TLV::TLVWriter& writer, TLV::Tag tag, Status status, bool hasClusterStatus = false,
                          uint8_t clusterStatus = 0);

/* Builds a ReportData message. Each Add is whole or not at all. */
class ReportDataBuilder {
public:
    CHIP_ERROR Init(uint8_t* buffer, size_t size, bool hasSubscriptionId, uint32_t subscriptionId);
    /* The data element goes under context tag 2 of the AttributeDataIB; the callback writes it. */
    using DataWriter = CHIP_ERROR (*)(TLV::TLVWriter& writer, TLV::Tag tag, void* context);
    CHIP_ERROR AddAttributeData(uint32_t dataVersion, const ConcreteAttributePath& path, DataWriter write,
                                void* context);
    CHIP_ERROR AddAttributeStatus(const ConcreteAttributePath& path, Status status);
    CHIP_ERROR AddEventData(const ConcreteEventPath& path, uint64_t eventNumber, uint8_t priority,
                            uint64_t systemTimeMs, DataWriter write, void* context);
    size_t AttributeCount() const { return mAttributes; }
    size_t EventCount() const { return mEvents; }
    CHIP_ERROR Finish(bool moreChunkedMessages, bool suppressResponse, size_t& length);

private:
    CHIP_ERROR OpenArray(uint8_t tag);
    /* Writes one report (a structure) into array `tag` with `body`, whole or not at all. */
    template <typename F>
    CHIP_ERROR AddReport(uint8_t tag, F body);
    TLV::TLVWriter mWriter;
    TLV::TLVType mOuter = TLV::kTLVType_NotSpecified, mArrayOuter = TLV::kTLVType_NotSpecified;
    uint8_t mOpenArray = 0;  // context tag of the open array; 0 none
    size_t mAttributes = 0, mEvents = 0;
};

/* Builds WriteResponse (AttributeStatusIBs) and InvokeResponse messages. */
class WriteResponseBuilder {
public:
    CHIP_ERROR Init(uint8_t* buffer, size_t size);
    CHIP_ERROR AddStatus(const ConcreteAttributePath& path, Status status);
    CHIP_ERROR Finish(size_t& length);

private:
    TLV::TLVWriter mWriter;
    TLV::TLVType mOuter = TLV::kTLVType_NotSpecified, mArrayOuter = TLV::kTLVType_NotSpecified;
};

class InvokeResponseBuilder {
public:
    CHIP_ERROR Init(uint8_t* buffer, size_t size, bool suppressResponse);
    CHIP_ERROR AddStatus(const CommandPath& path, Status status, bool hasRef = false, uint16_t ref = 0);
    /* A response command: `write` fills its fields structure (context tag 1 of CommandDataIB). */
    CHIP_ERROR AddResponse(const CommandPath& responsePath, ReportDataBuilder::DataWriter write, void* context,
                           bool hasRef = false, uint16_t ref = 0);
    CHIP_ERROR Finish(size_t& length);

private:
    TLV::TLVWriter mWriter;
    TLV::TLVType mOuter = TLV::kTLVType_NotSpecified, mArrayOuter = TLV::kTLVType_NotSpecified;
};

CHIP_ERROR EncodeSubscribeResponse(uint32_t subscriptionId, uint16_t maxInterval, MutableByteSpan& out);
CHIP_ERROR EncodeStatusResponse(Status status, MutableByteSpan& out);

}  // namespace chip::app

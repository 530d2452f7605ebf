/**
 * @file im_messages.cpp
 * Interaction model message parsing and building.
 */
#include "im/im_messages.h"

namespace chip::app {

using namespace TLV;
using Protocols::InteractionModel::kInteractionModelRevision;

namespace {

// Each builder writes this context tag last, just before the message's structure closes, and
// ForEachMessageField drops it before a handler sees it.
constexpr uint8_t kRevisionTag = 0xFF;
// Closing fields of a report beyond the containers' ends: more-chunks and suppress flags, revision.
constexpr size_t kReportClosingBytes = 2 + 2 + 3;

/* Walks the members of a message's anonymous structure; `member` handles each by context tag. */
template <typename F>
CHIP_ERROR ForEachMessageField(ByteSpan message, F member) {
    // The reader starts before the first element, so the structure has to be fetched and checked,
    // then entered, before its members can be walked. Anything but an anonymous structure at the
    // start ends the parse here.
    TLVReader r;
    r.Init(message);
    TLVType outer;
    CHIP_ERROR err = r.Next(kTLVType_Structure, AnonymousTag());
    if(err == CHIP_NO_ERROR) err = r.EnterContainer(outer);
    // An error returned by `member` lands in `err` and stops the walk. A container that `member`
    // looked at but did not enter is stepped over whole by the next Next().
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(!IsContextTag(r.GetTag())) continue;
        uint8_t tag = TagNumOfContextTag(r.GetTag());
        if(tag == kRevisionTag) continue;  // any revision is read as ours
        err = member(tag, r);
    }
    // Running out of members is the normal way out of the loop. Every other value is a real
    // failure, either from the reader or from `member`.
    if(err != CHIP_END_OF_TLV) return err;
    return r.ExitContainer(outer);
}

// Keeps a copy of the reader, still standing on the array, while the caller's own reader moves on.
// Nothing inside the array is decoded yet, and the message's bytes must outlive the iterator. If a
// tag comes twice, the later array replaces the earlier one.
CHIP_ERROR TakeArray(TLVReader& r, ArrayIterator& out) {
    if(r.GetType() != kTLVType_Array) return CHIP_ERROR_WRONG_TLV_TYPE;
    out = ArrayIterator(r);
    return CHIP_NO_ERROR;
}

}  // namespace

// The array is entered on the first call, not while parsing, so an unused iterator costs nothing.
// A default-made iterator has no array and reports the end at once, which lets callers treat an
// absent array like an empty one. Between calls the caller must leave Reader() at the level of the
// elements: one that was entered has to be exited again.
CHIP_ERROR ArrayIterator::Next() {
    if(!mValid) return CHIP_END_OF_TLV;
    if(!mEntered) {
        CHIP_ERROR err = mReader.EnterContainer(mOuter);
        if(err != CHIP_NO_ERROR) return err;
        mEntered = true;
    }
    return mReader.Next();
}

// Starting from a fresh ReadRequest gives absent fields their defaults, `fabricFiltered` being
// true, and drops iterators left from an earlier message. Success covers the outer fields only: a
// malformed path inside an array shows up later, when the caller steps to it and decodes it.
CHIP_ERROR Parse(ByteSpan message, ReadRequest& out) {
    out = ReadRequest();
    return ForEachMessageField(message, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 0: return TakeArray(r, out.attributes);
            case 1: return TakeArray(r, out.events);
            case 2: return TakeArray(r, out.eventFilters);
            case 3: return r.Get(out.fabricFiltered);
            case 4: return TakeArray(r, out.dataVersionFilters);
            default: return CHIP_NO_ERROR;
        }
    });
}

CHIP_ERROR Parse(ByteSpan message, SubscribeRequest& out) {
    out = SubscribeRequest();
    // One bit for each tag below 8, needed because an interval of 0 can't be told from a missing
    // one by its value. Tags 1 and 2 set 0x02 and 0x04, together the 0x06 tested below; a request
    // with only the floor leaves 0x02 and is refused.
    uint8_t seen = 0;
    CHIP_ERROR err = ForEachMessageField(message, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        // The mask has eight bits, so tag 8 has no place in it. It is an optional field and needs
        // no record.
        if(tag < 8) seen |= (uint8_t)(1u << tag);
        switch(tag) {
            case 0: return r.Get(out.keepSubscriptions);
            case 1: return r.Get(out.minIntervalFloor);
            case 2: return r.Get(out.maxIntervalCeiling);
            case 3: return TakeArray(r, out.attributes);
            case 4: return TakeArray(r, out.events);
            case 5: return TakeArray(r, out.eventFilters);
            case 7: return r.Get(out.fabricFiltered);
            case 8: return TakeArray(r, out.dataVersionFilters);
            default: return CHIP_NO_ERROR;
        }
    });
    // The intervals are required, and the floor may not exceed the ceiling.
    if(err == CHIP_NO_ERROR && ((seen & 0x06) != 0x06 || out.minIntervalFloor > out.maxIntervalCeiling))
        err = CHIP_ERROR_INVALID_ARGUMENT;
    // An error from the walk is passed on unchanged. A floor equal to the ceiling is accepted. On
    // failure `out` may already hold some of the fields.
    return err;
}

// The three flags are false unless the message sets them. A message without the array still
// parses, and `writes` then ends on its first Next().
CHIP_ERROR Parse(ByteSpan message, WriteRequest& out) {
    out = WriteRequest();
    return ForEachMessageField(message, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 0: return r.Get(out.suppressResponse);
            case 1: return r.Get(out.timedRequest);
            case 2: return TakeArray(r, out.writes);
            case 3: return r.Get(out.moreChunkedMessages);
            default: return CHIP_NO_ERROR;
        }
    });
}

// Only the outer fields are read here; each command is decoded when the caller steps through
// `invokes` and hands its reader to DecodeCommandData.
CHIP_ERROR Parse(ByteSpan message, InvokeRequest& out) {
    out = InvokeRequest();
    return ForEachMessageField(message, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 0: return r.Get(out.suppressResponse);
            case 1: return r.Get(out.timedRequest);
            case 2: return TakeArray(r, out.invokes);
            default: return CHIP_NO_ERROR;
        }
    });
}

// The timeout is required, and `seen` tells a timeout of 0 from a missing one. Without tag 0
// `timeoutMs` is not written, so it counts only when the call succeeds.
CHIP_ERROR ParseTimedRequest(ByteSpan message, uint16_t& timeoutMs) {
    bool seen = false;
    CHIP_ERROR err = ForEachMessageField(message, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        if(tag != 0) return CHIP_NO_ERROR;
        seen = true;
        return r.Get(timeoutMs);
    });
    // A walk that failed keeps its own error; only a well-formed message lacking the field becomes
    // CHIP_ERROR_INVALID_ARGUMENT.
    return err == CHIP_NO_ERROR && !seen ? CHIP_ERROR_INVALID_ARGUMENT : err;
}

// The code is read as a byte and cast without a check against the enumerators, so a caller may get
// a value that has no name. `status` is assigned even when reading the byte fails and has meaning
// only with CHIP_NO_ERROR.
CHIP_ERROR ParseStatusResponse(ByteSpan message, Status& status) {
    bool seen = false;
    CHIP_ERROR err = ForEachMessageField(message, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        if(tag != 0) return CHIP_NO_ERROR;
        uint8_t value = 0;
        seen = true;
        CHIP_ERROR e = r.Get(value);
        status = (Status)value;
        return e;
    });
    return err == CHIP_NO_ERROR && !seen ? CHIP_ERROR_INVALID_ARGUMENT : err;
}

// Expects the reader on the element itself, as after ArrayIterator::Next(), and on success leaves
// it at that same level so that the next Next() reaches the following element. After an error the
// reader may still be inside the structure.
CHIP_ERROR DecodeAttributeData(TLVReader& r, AttributeData& out) {
    out = AttributeData();
    if(r.GetType() != kTLVType_Structure) return CHIP_ERROR_WRONG_TLV_TYPE;
    TLVType outer;
    CHIP_ERROR err = r.EnterContainer(outer);
    bool havePath = false, haveData = false;
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(r.GetTag() == ContextTag(0)) {
            out.hasDataVersion = true;
            err = r.Get(out.dataVersion);
        } else if(r.GetTag() == ContextTag(1)) {
            havePath = true;
            err = DecodeAttributePath(r, out.path);
        } else if(r.GetTag() == ContextTag(2)) {
            haveData = true;
            // A copy standing on the value, whose type isn't known here. The caller reads it later
            // with Get or by entering it, while this walk skips past it.
            out.data = r;
        }
    }
    if(err != CHIP_END_OF_TLV) return err;
    // The data version is optional and reported through `hasDataVersion`; a path or value missing
    // makes the element useless.
    if(!havePath || !haveData) return CHIP_ERROR_INVALID_ARGUMENT;
    return r.ExitContainer(outer);
}

// Works like DecodeAttributeData, with the same demands on the reader's position. The fields must
// be present even for a command without arguments, as an empty structure.
CHIP_ERROR DecodeCommandData(TLVReader& r, CommandData& out) {
    out = CommandData();
    if(r.GetType() != kTLVType_Structure) return CHIP_ERROR_WRONG_TLV_TYPE;
    TLVType outer;
    CHIP_ERROR err = r.EnterContainer(outer);
    bool havePath = false, haveFields = false;
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(r.GetTag() == ContextTag(0)) {
            havePath = true;
            err = DecodeCommandPath(r, out.path);
        } else if(r.GetTag() == ContextTag(1)) {
            // Checked here so that whoever handles the command can enter `fields` without testing
            // its type again.
            if(r.GetType() != kTLVType_Structure) return CHIP_ERROR_WRONG_TLV_TYPE;
            haveFields = true;
            out.fields = r;
        } else if(r.GetTag() == ContextTag(2)) {
            out.hasRef = true;
            err = r.Get(out.ref);
        }
    }
    if(err != CHIP_END_OF_TLV) return err;
    if(!havePath || !haveFields) return CHIP_ERROR_INVALID_ARGUMENT;
    return r.ExitContainer(outer);
}

// Nothing is undone on failure: the structure may be left half written, and the builders' Add
// methods restore their saved writer in that case. `clusterStatus` is ignored unless
// `hasClusterStatus` is set.
CHIP_ERROR EncodeStatusIB(TLVWriter& w, Tag tag, Status status, bool hasClusterStatus, uint8_t clusterStatus) {
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(tag, kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(0), (uint8_t)status);
    if(err == CHIP_NO_ERROR && hasClusterStatus) err = w.Put(ContextTag(1), clusterStatus);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    return err;
}

// Can be called again on a used builder to start the next message, since the writer, the open
// array and both counts are all reset.
CHIP_ERROR ReportDataBuilder::Init(uint8_t* buffer, size_t size, bool hasSubscriptionId, uint32_t subscriptionId) {
    mWriter.Init(buffer, size);
    mOpenArray = 0;
    mAttributes = mEvents = 0;
    CHIP_ERROR err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, mOuter);
    if(err == CHIP_NO_ERROR && hasSubscriptionId) err = mWriter.Put(ContextTag(0), subscriptionId);
    // Lowers the space the Adds can use by 7 bytes, so in a 160-byte buffer they run out before
    // the last 7. Finish gives the bytes back.
    if(err == CHIP_NO_ERROR) err = mWriter.ReserveBuffer(kReportClosingBytes);
    return err;
}

// Makes array `tag` the open one: it stays open if it already is, otherwise the array before it is
// closed first. Arrays are opened on demand, so a report without events has no event array.
CHIP_ERROR ReportDataBuilder::OpenArray(uint8_t tag) {
    if(mOpenArray == tag) return CHIP_NO_ERROR;
    if(mOpenArray != 0) {
        // Array 1 was closed when array 2 opened, and going back would put a second field with tag
        // 1 in the message.
        if(tag < mOpenArray) return CHIP_ERROR_INCORRECT_STATE;  // attributes come before events
        CHIP_ERROR err = mWriter.EndContainer(mArrayOuter);
        if(err != CHIP_NO_ERROR) return err;
    }
    CHIP_ERROR err = mWriter.StartContainer(ContextTag(tag), kTLVType_Array, mArrayOuter);
    // Set only once the array has really started. If starting it fails after the earlier array was
    // closed, AddReport's saved writer reopens that one.
    if(err == CHIP_NO_ERROR) mOpenArray = tag;
    return err;
}

// A report is written on the builder's writer and undone (the writer restored) unless all of it fit.
template <typename F>
CHIP_ERROR ReportDataBuilder::AddReport(uint8_t tag, F body) {
    // The copy holds the write position and container state, so putting it back discards all that
    // was written since. The bytes left behind in the buffer are overwritten by later output.
    TLVWriter saved = mWriter;
    uint8_t savedArray = mOpenArray;
    TLVType report;
    CHIP_ERROR err = OpenArray(tag);
    if(err == CHIP_NO_ERROR) err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, report);
    if(err == CHIP_NO_ERROR) err = body();
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(report);
    // The undo also covers an array opened just for this report. If the very first attribute
    // doesn't fit, `mOpenArray` returns to 0 and Finish has no array to close.
    if(err != CHIP_NO_ERROR) {
        mWriter = saved;
        mOpenArray = savedArray;
    }
    return err;
}

// `write` must put exactly one element under the tag it is given. Any error it returns undoes the
// whole report, just as a full buffer does, and the builder can still be finished or given a
// smaller report.
CHIP_ERROR ReportDataBuilder::AddAttributeData(uint32_t dataVersion, const ConcreteAttributePath& path,
                                               DataWriter write, void* context) {
    CHIP_ERROR err = AddReport(1, [&]() {
        TLVType data;
        CHIP_ERROR e = mWriter.StartContainer(ContextTag(1), kTLVType_Structure, data);
        if(e == CHIP_NO_ERROR) e = mWriter.Put(ContextTag(0), dataVersion);
        if(e == CHIP_NO_ERROR) e = EncodeAttributePath(mWriter, ContextTag(1), path);
        if(e == CHIP_NO_ERROR) e = write(mWriter, ContextTag(2), context);
        return e == CHIP_NO_ERROR ? mWriter.EndContainer(data) : e;
    });
    if(err == CHIP_NO_ERROR) mAttributes++;
    return err;
}

// Goes into the same array as attribute data and adds to the same count, so AttributeCount()
// covers values and statuses alike.
CHIP_ERROR ReportDataBuilder::AddAttributeStatus(const ConcreteAttributePath& path, Status status) {
    CHIP_ERROR err = AddReport(1, [&]() {
        TLVType st;
        CHIP_ERROR e = mWriter.StartContainer(ContextTag(0), kTLVType_Structure, st);
        if(e == CHIP_NO_ERROR) e = EncodeAttributePath(mWriter, ContextTag(0), path);
        if(e == CHIP_NO_ERROR) e = EncodeStatusIB(mWriter, ContextTag(1), status);
        return e == CHIP_NO_ERROR ? mWriter.EndContainer(st) : e;
    });
    if(err == CHIP_NO_ERROR) mAttributes++;
    return err;
}

// Opens the event array on first use, after which attribute reports are refused until the next
// Init.
CHIP_ERROR ReportDataBuilder::AddEventData(const ConcreteEventPath& path, uint64_t eventNumber, uint8_t priority,
                                           uint64_t systemTimeMs, DataWriter write, void* context) {
    CHIP_ERROR err = AddReport(2, [&]() {
        TLVType data;
        CHIP_ERROR e = mWriter.StartContainer(ContextTag(1), kTLVType_Structure, data);
        if(e == CHIP_NO_ERROR) e = EncodeEventPath(mWriter, ContextTag(0), path);
        if(e == CHIP_NO_ERROR) e = mWriter.Put(ContextTag(1), eventNumber);
        if(e == CHIP_NO_ERROR) e = mWriter.Put(ContextTag(2), priority);
        if(e == CHIP_NO_ERROR) e = mWriter.Put(ContextTag(4), systemTimeMs);
        if(e == CHIP_NO_ERROR) e = write(mWriter, ContextTag(7), context);
        return e == CHIP_NO_ERROR ? mWriter.EndContainer(data) : e;
    });
    if(err == CHIP_NO_ERROR) mEvents++;
    return err;
}

// The order matters: the open array is closed first so that the flags land in the message's own
// structure. `length` is set only on success.
CHIP_ERROR ReportDataBuilder::Finish(bool moreChunkedMessages, bool suppressResponse, size_t& length) {
    CHIP_ERROR err = mOpenArray != 0 ? mWriter.EndContainer(mArrayOuter) : CHIP_NO_ERROR;
    mOpenArray = 0;
    // Without this the closing fields would fail in a full buffer. Both flags and the revision
    // take 2 + 2 + 3 bytes, exactly what Init held back.
    if(err == CHIP_NO_ERROR) err = mWriter.UnreserveBuffer(kReportClosingBytes);
    // The flags are written only when true; a reader takes their absence as false.
    if(err == CHIP_NO_ERROR && moreChunkedMessages) err = mWriter.PutBoolean(ContextTag(3), true);
    if(err == CHIP_NO_ERROR && suppressResponse) err = mWriter.PutBoolean(ContextTag(4), true);
    if(err == CHIP_NO_ERROR) err = mWriter.Put(ContextTag(kRevisionTag), kInteractionModelRevision);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(mOuter);
    if(err == CHIP_NO_ERROR) length = mWriter.GetLengthWritten();
    return err;
}

// The array is opened at once, unlike in a report, so a response without statuses still carries an
// empty one. The 3 bytes kept back are a control byte, the tag and one value byte, which holds as
// long as the revision fits in a byte.
CHIP_ERROR WriteResponseBuilder::Init(uint8_t* buffer, size_t size) {
    mWriter.Init(buffer, size);
    CHIP_ERROR err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, mOuter);
    if(err == CHIP_NO_ERROR) err = mWriter.StartContainer(ContextTag(0), kTLVType_Array, mArrayOuter);
    if(err == CHIP_NO_ERROR) err = mWriter.ReserveBuffer(3);  // the revision
    return err;
}

CHIP_ERROR WriteResponseBuilder::AddStatus(const ConcreteAttributePath& path, Status status) {
    TLVWriter saved = mWriter;
    TLVType st;
    CHIP_ERROR err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, st);
    if(err == CHIP_NO_ERROR) err = EncodeAttributePath(mWriter, ContextTag(0), path);
    if(err == CHIP_NO_ERROR) err = EncodeStatusIB(mWriter, ContextTag(1), status);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(st);
    // Statuses added before stay intact, and Finish can still close the message.
    if(err != CHIP_NO_ERROR) mWriter = saved;
    return err;
}

CHIP_ERROR WriteResponseBuilder::Finish(size_t& length) {
    CHIP_ERROR err = mWriter.EndContainer(mArrayOuter);
    // Must match the amount reserved in Init.
    if(err == CHIP_NO_ERROR) err = mWriter.UnreserveBuffer(3);
    if(err == CHIP_NO_ERROR) err = mWriter.Put(ContextTag(kRevisionTag), kInteractionModelRevision);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(mOuter);
    if(err == CHIP_NO_ERROR) length = mWriter.GetLengthWritten();
    return err;
}

// `suppressResponse` is written even when false, unlike the flags of a report.
CHIP_ERROR InvokeResponseBuilder::Init(uint8_t* buffer, size_t size, bool suppressResponse) {
    mWriter.Init(buffer, size);
    CHIP_ERROR err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, mOuter);
    if(err == CHIP_NO_ERROR) err = mWriter.PutBoolean(ContextTag(0), suppressResponse);
    if(err == CHIP_NO_ERROR) err = mWriter.StartContainer(ContextTag(1), kTLVType_Array, mArrayOuter);
    if(err == CHIP_NO_ERROR) err = mWriter.ReserveBuffer(3);
    return err;
}

// The outer structure holds one member, whose tag tells the kind: 1 for a status, 0 for a response
// command as written by AddResponse.
CHIP_ERROR InvokeResponseBuilder::AddStatus(const CommandPath& path, Status status, bool hasRef, uint16_t ref) {
    TLVWriter saved = mWriter;
    TLVType ib, st;
    CHIP_ERROR err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, ib);
    if(err == CHIP_NO_ERROR) err = mWriter.StartContainer(ContextTag(1), kTLVType_Structure, st);
    if(err == CHIP_NO_ERROR) err = EncodeCommandPath(mWriter, ContextTag(0), path);
    if(err == CHIP_NO_ERROR) err = EncodeStatusIB(mWriter, ContextTag(1), status);
    // The reference belongs inside the status structure, so it has to come before `st` is closed.
    if(err == CHIP_NO_ERROR && hasRef) err = mWriter.Put(ContextTag(2), ref);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(st);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(ib);
    if(err != CHIP_NO_ERROR) mWriter = saved;
    return err;
}

CHIP_ERROR InvokeResponseBuilder::AddResponse(const CommandPath& path, ReportDataBuilder::DataWriter write,
                                              void* context, bool hasRef, uint16_t ref) {
    TLVWriter saved = mWriter;
    TLVType ib, data;
    CHIP_ERROR err = mWriter.StartContainer(AnonymousTag(), kTLVType_Structure, ib);
    if(err == CHIP_NO_ERROR) err = mWriter.StartContainer(ContextTag(0), kTLVType_Structure, data);
    if(err == CHIP_NO_ERROR) err = EncodeCommandPath(mWriter, ContextTag(0), path);
    // `write` has to produce a structure here, the only type DecodeCommandData accepts for the
    // fields.
    if(err == CHIP_NO_ERROR) err = write(mWriter, ContextTag(1), context);
    if(err == CHIP_NO_ERROR && hasRef) err = mWriter.Put(ContextTag(2), ref);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(data);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(ib);
    if(err != CHIP_NO_ERROR) mWriter = saved;
    return err;
}

CHIP_ERROR InvokeResponseBuilder::Finish(size_t& length) {
    CHIP_ERROR err = mWriter.EndContainer(mArrayOuter);
    if(err == CHIP_NO_ERROR) err = mWriter.UnreserveBuffer(3);
    if(err == CHIP_NO_ERROR) err = mWriter.Put(ContextTag(kRevisionTag), kInteractionModelRevision);
    if(err == CHIP_NO_ERROR) err = mWriter.EndContainer(mOuter);
    if(err == CHIP_NO_ERROR) length = mWriter.GetLengthWritten();
    return err;
}

namespace {

// `out` comes in as the whole buffer and is shrunk to the message on success; on failure its size
// is unchanged. `tagB` is an int so that -1 can mean there is no second field.
CHIP_ERROR EncodeSimple(MutableByteSpan& out, uint8_t tagA, uint32_t a, int tagB, uint32_t b) {
    TLVWriter w;
    w.Init(out);
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(tagA), a);
    if(err == CHIP_NO_ERROR && tagB >= 0) err = w.Put(ContextTag((uint8_t)tagB), b);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(kRevisionTag), kInteractionModelRevision);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    if(err == CHIP_NO_ERROR) out.reduce_size(w.GetLengthWritten());
    return err;
}

}  // namespace

// The second field has tag 2; tag 1 is not written.
CHIP_ERROR EncodeSubscribeResponse(uint32_t subscriptionId, uint16_t maxInterval, MutableByteSpan& out) {
    return EncodeSimple(out, 0, subscriptionId, 2, maxInterval);
}

CHIP_ERROR EncodeStatusResponse(Status status, MutableByteSpan& out) {
    return EncodeSimple(out, 0, (uint8_t)status, -1, 0);
}

}  // namespace chip::app

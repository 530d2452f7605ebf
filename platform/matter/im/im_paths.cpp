/**
 * @file im_paths.cpp
 * TLV codecs of the interaction model's paths. Paths are TLV lists whose
 * members carry context tags; an unknown tag or a wrong type refuses the path.
 */
#include "im/im_paths.h"

namespace chip::app {

using namespace TLV;

namespace {

/* Walks the members of the path list at the reader; `member` handles each by tag. */
template <typename F>
CHIP_ERROR ForEachMember(TLVReader& r, F member) {
    // The reader must already stand on the path element itself. Anything that is not a list is
    // refused before it is entered, so the caller's reader has not moved.
    if(r.GetType() != kTLVType_List) return CHIP_ERROR_WRONG_TLV_TYPE;
    TLVType outer;
    CHIP_ERROR err = r.EnterContainer(outer);
    // An error from `member` and the end of the list both leave this loop through `err`. Only
    // CHIP_END_OF_TLV counts as a complete walk below.
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(!IsContextTag(r.GetTag())) return CHIP_ERROR_INVALID_TLV_TAG;
        err = member(TagNumOfContextTag(r.GetTag()));
    }
    if(err != CHIP_END_OF_TLV) return err;
    // Leaving the list puts the reader back at the parent's level, so the caller can go on with
    // the element after the path.
    return r.ExitContainer(outer);
}

}  // namespace

CHIP_ERROR DecodeAttributePath(TLVReader& r, AttributePathParams& p) {
    p = AttributePathParams();
    return ForEachMember(r, [&](uint8_t tag) -> CHIP_ERROR {
        switch(tag) {
            case 0: {
                bool compression = false;
                return r.Get(compression);  // tag compression is a sender's shorthand; we never rely on it
            }
            case 1: {
                uint64_t node = 0;
                return r.Get(node);
            }
            // The flag is set before the value is read, so a failed decode can leave it set with
            // no usable value. Callers may use `p` only when the result is CHIP_NO_ERROR.
            case 2: p.hasEndpoint = true; return r.Get(p.endpoint);
            case 3: p.hasCluster = true; return r.Get(p.cluster);
            case 4: p.hasAttribute = true; return r.Get(p.attribute);
            case 5:
                // A null index leaves `hasListIndex` false, so it looks the same to the caller as
                // a path without an index.
                if(r.GetType() == kTLVType_Null) return CHIP_NO_ERROR;  // append to the list
                p.hasListIndex = true;
                return r.Get(p.listIndex);
            case 6: {
                uint32_t flags = 0;
                return r.Get(flags);
            }
            default: return CHIP_ERROR_INVALID_TLV_TAG;
        }
    });
}

CHIP_ERROR DecodeEventPath(TLVReader& r, EventPathParams& p) {
    p = EventPathParams();
    return ForEachMember(r, [&](uint8_t tag) -> CHIP_ERROR {
        switch(tag) {
            case 0: {
                uint64_t node = 0;
                return r.Get(node);
            }
            case 1: p.hasEndpoint = true; return r.Get(p.endpoint);
            case 2: p.hasCluster = true; return r.Get(p.cluster);
            case 3: p.hasEvent = true; return r.Get(p.event);
            case 4: return r.Get(p.isUrgent);
            default: return CHIP_ERROR_INVALID_TLV_TAG;
        }
    });
}

CHIP_ERROR DecodeCommandPath(TLVReader& r, CommandPath& p) {
    p = CommandPath();
    // One bit per member: tags 0, 1 and 2 set 1, 2 and 4, so a complete path gives 0x7. With tag 1
    // left out the mask is 0x5 and the path is refused. The range check must come before the shift
    // and also ensures that `default` stands for tag 2.
    uint8_t seen = 0;
    CHIP_ERROR err = ForEachMember(r, [&](uint8_t tag) -> CHIP_ERROR {
        if(tag > 2) return CHIP_ERROR_INVALID_TLV_TAG;
        seen |= (uint8_t)(1u << tag);
        switch(tag) {
            case 0: return r.Get(p.endpoint);
            case 1: return r.Get(p.cluster);
            default: return r.Get(p.command);
        }
    });
    // A command is always concrete.
    return err == CHIP_NO_ERROR && seen != 0x7 ? CHIP_ERROR_INVALID_ARGUMENT : err;
}

CHIP_ERROR DecodeClusterPath(TLVReader& r, ClusterPath& p) {
    p = ClusterPath();
    return ForEachMember(r, [&](uint8_t tag) -> CHIP_ERROR {
        switch(tag) {
            case 0: {
                uint64_t node = 0;
                return r.Get(node);
            }
            case 1: p.hasEndpoint = true; return r.Get(p.endpoint);
            case 2: p.hasCluster = true; return r.Get(p.cluster);
            default: return CHIP_ERROR_INVALID_TLV_TAG;
        }
    });
}

namespace {

/* A path list of three members, as every concrete path is. */
CHIP_ERROR EncodeTriple(TLVWriter& w, Tag tag, uint8_t firstTag, uint16_t endpoint, uint32_t cluster, uint32_t last) {
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(tag, kTLVType_List, outer);
    // The tags run upwards from `firstTag`. After the first error the rest is skipped,
    // EndContainer included, so the list may be left open in the writer.
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(firstTag), endpoint);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag((uint8_t)(firstTag + 1)), cluster);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag((uint8_t)(firstTag + 2)), last);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    return err;
}

}  // namespace

CHIP_ERROR EncodeAttributePath(TLVWriter& w, Tag tag, const ConcreteAttributePath& p) {
    // Starting at 2 gives endpoint 2, cluster 3 and attribute 4, the tags DecodeAttributePath
    // reads them from.
    return EncodeTriple(w, tag, 2, p.endpoint, p.cluster, p.attribute);
}

CHIP_ERROR EncodeEventPath(TLVWriter& w, Tag tag, const ConcreteEventPath& p) {
    // Starting at 1 gives tags 1, 2 and 3, matching DecodeEventPath.
    return EncodeTriple(w, tag, 1, p.endpoint, p.cluster, p.event);
}

CHIP_ERROR EncodeCommandPath(TLVWriter& w, Tag tag, const CommandPath& p) {
    // Starting at 0 gives tags 0, 1 and 2, the three that DecodeCommandPath insists on.
    return EncodeTriple(w, tag, 0, p.endpoint, p.cluster, p.command);
}

}  // namespace chip::app

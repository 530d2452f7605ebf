/**
 * @file session_parameters.cpp
 * Session parameter structure codec.
 */
#include "secure_channel/session_parameters.h"

namespace chip::SecureChannel {

using namespace TLV;

// Converts the session parameters to and from a TLV structure whose context tags 1 to 7 name the
// fields, so both functions must agree on the tag numbers. Encoding threads one error through the
// chain: after the first failure nothing more is written, not even the container's end. Decoding
// goes by tag rather than by position and writes straight into the caller's object.
CHIP_ERROR EncodeSessionParameters(TLVWriter& w, Tag tag, const SessionParameters& p) {
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(tag, kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(1), p.mrp.idleRetransTimeoutMs);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(2), p.mrp.activeRetransTimeoutMs);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(3), p.mrp.activeThresholdMs);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(4), p.dataModelRevision);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(5), p.interactionModelRevision);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(6), p.specificationVersion);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(7), p.maxPathsPerInvoke);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    return err;
}

CHIP_ERROR DecodeSessionParameters(TLVReader& r, SessionParameters& p) {
    if(r.GetType() != kTLVType_Structure) return CHIP_ERROR_WRONG_TLV_TYPE;
    TLVType outer;
    CHIP_ERROR err = r.EnterContainer(outer);
    // Tags are not checked for repeats, so a later duplicate overwrites the earlier value. A
    // failed Get ends the loop at the next test, and fields read before it stay changed.
    while(err == CHIP_NO_ERROR && (err = r.Next()) == CHIP_NO_ERROR) {
        if(!IsContextTag(r.GetTag())) continue;
        switch(TagNumOfContextTag(r.GetTag())) {
            case 1: err = r.Get(p.mrp.idleRetransTimeoutMs); break;
            case 2: err = r.Get(p.mrp.activeRetransTimeoutMs); break;
            case 3: err = r.Get(p.mrp.activeThresholdMs); break;
            case 4: err = r.Get(p.dataModelRevision); break;
            case 5: err = r.Get(p.interactionModelRevision); break;
            case 6: err = r.Get(p.specificationVersion); break;
            case 7: err = r.Get(p.maxPathsPerInvoke); break;
            default: break;  // later revisions may add fields
        }
    }
    // Running out of members is the normal end of the loop; only then is the container left.
    if(err != CHIP_END_OF_TLV) return err;
    return r.ExitContainer(outer);
}

}  // namespace chip::SecureChannel

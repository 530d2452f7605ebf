// Fuzz target: the TLV reader over any bytes, entering every container and
// reading every value as every type it might be taken for, then copying what
// it read through the writer.
#include <stdint.h>
#include <string.h>

#include "testing/fuzz_target.h"
#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"

using namespace chip;
using namespace chip::TLV;

// The result is 0 whether or not the input decodes. Malformed data just ends the loop, and faults
// show up as crashes or sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLVReader r;
    r.Init(data, size);
    // The reader remembers just the current container type, so the outer type of each entered
    // level is kept here for ExitContainer.
    TLVType outers[32];
    size_t depth = 0;
    uint8_t copy[512];
    // Bounds the work spent on one input.
    for(int steps = 0; steps < 4096; steps++) {
        CHIP_ERROR err = r.Next();
        // Next repeats this result until ExitContainer steps over the end marker.
        if(err == CHIP_END_OF_TLV && depth > 0) {
            if(r.ExitContainer(outers[--depth]) != CHIP_NO_ERROR) break;
            continue;
        }
        if(err != CHIP_NO_ERROR) break;
        uint64_t u;
        int64_t s;
        bool b;
        double d;
        ByteSpan bytes;
        CharSpan text;
        (void)r.Get(u);
        (void)r.Get(s);
        (void)r.Get(b);
        (void)r.Get(d);
        // Touching the last byte makes a sanitizer notice a span that reaches past the input.
        if(r.Get(bytes) == CHIP_NO_ERROR && !bytes.empty()) copy[0] = bytes[bytes.size() - 1];
        if(r.Get(text) == CHIP_NO_ERROR && !text.empty()) copy[0] = (uint8_t)text[text.size() - 1];
        (void)r.GetBytes(copy, sizeof(copy));
        // The writer may overwrite `copy` freely, since the reader's element lives in `data`.
        TLVWriter w;
        w.Init(copy, sizeof(copy));
        TLVType outer;
        if(w.StartContainer(AnonymousTag(), kTLVType_List, outer) == CHIP_NO_ERROR) {
            (void)w.CopyElement(ContextTag(1), r);
            (void)w.EndContainer(outer);
        }
        // A container at depth 32 is not entered, which keeps `outers` in bounds; the following
        // Next skips its contents.
        if(IsContainerType(r.GetType()) && depth < 32 && r.EnterContainer(outers[depth]) == CHIP_NO_ERROR) depth++;
    }
    return 0;
}

void MatterFuzzSeeds(void (*add)(const uint8_t*, size_t)) {
    static const uint8_t kNested[] = {0x15, 0x36, 0x00, 0x15, 0x24, 0x00, 0x01, 0x18, 0x04, 0x02, 0x18,
                                      0x2c, 0x01, 0x03, 'a',  'b',  'c',  0x30, 0x02, 0x02, 0x01, 0x02,
                                      0xc4, 0xf1, 0xff, 0xed, 0xde, 0x01, 0x00, 0x2a, 0x18};
    static const uint8_t kScalars[] = {0x17, 0x0b, 0x66, 0x66, 0x66, 0x66, 0x66, 0xe6, 0x31, 0x40, 0x03, 0x00,
                                       0x90, 0x2f, 0x50, 0x09, 0x00, 0x00, 0x00, 0x08, 0x09, 0x14, 0x18};
    add(kNested, sizeof(kNested));
    add(kScalars, sizeof(kScalars));
}

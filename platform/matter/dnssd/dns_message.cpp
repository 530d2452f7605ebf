/**
 * @file dns_message.cpp
 * DNS wire codec (big-endian), names with compression.
 */
#include "dnssd/dns_message.h"

#include <string.h>

#include "support/encoding.h"

namespace chip::Dnssd {

namespace {

// Twelve bytes is the fixed part of a DNS message. A buffer smaller than this is refused by the
// reader and marks the writer as failed.
constexpr size_t kHeaderSize = 12;
// Both top bits set in a length byte mean a compression pointer, and both clear mean a plain label
// of up to 63 bytes. One bit alone, as in 0x41, is refused in ReadName.
constexpr uint8_t kPointerMask = 0xC0;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

}  // namespace

// Folds ASCII letters only, so the result does not depend on the locale. The loop stops at the
// shorter text, and the last comparison is true just when both ended together, so a prefix is not
// a match.
bool NameEquals(const char* a, const char* b) {
    for(; *a != '\0' && *b != '\0'; a++, b++) {
        if(Lower(*a) != Lower(*b)) return false;
    }
    return *a == *b;
}

// Can be called again on a used reader, because the position and counters are reset first. After a
// failure all counts are zero, so NextQuestion and NextRecord report the end and do not touch the
// data. The reader keeps the pointer, so the buffer must outlive it.
CHIP_ERROR DnsReader::Init(const uint8_t* data, size_t size) {
    *this = DnsReader();
    if(data == nullptr || size < kHeaderSize) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    mData = data;
    mSize = size;
    mHeader.id = (uint16_t)Encoding::GetBE(data, 2);
    mHeader.flags = (uint16_t)Encoding::GetBE(data + 2, 2);
    mHeader.questionCount = (uint16_t)Encoding::GetBE(data + 4, 2);
    mHeader.answerCount = (uint16_t)Encoding::GetBE(data + 6, 2);
    mHeader.authorityCount = (uint16_t)Encoding::GetBE(data + 8, 2);
    mHeader.additionalCount = (uint16_t)Encoding::GetBE(data + 10, 2);
    mPos = kHeaderSize;
    return CHIP_NO_ERROR;
}

// Builds dotted text in `out` while following pointers from `offset`. The root name gives an empty
// string. `out` is terminated only on success, so it must not be used after an error.
CHIP_ERROR DnsReader::ReadName(size_t offset, char* out, size_t outSize, size_t& next) const {
    if(outSize == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
    size_t o = 0;
    size_t pos = offset;
    bool jumped = false;
    // Pointers must go strictly backwards: each jump lowers this bound, so the walk ends.
    size_t limit = offset;
    for(;;) {
        if(pos >= mSize) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
        uint8_t len = mData[pos];
        if((len & kPointerMask) == kPointerMask) {
            if(pos + 1 >= mSize) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
            // The low six bits of the first byte are the high part of a 14-bit offset from the
            // start of the message: 0xC0 0x0C gives 12.
            size_t target = (size_t)((len & 0x3F) << 8 | mData[pos + 1]);
            // `limit` starts at the name's own offset. A name at 12 made of label "a" and a
            // pointer to 12 is refused here, since 12 is not below 12.
            if(target >= limit) return CHIP_ERROR_INVALID_ARGUMENT;
            // The name ends where it sits after its first pointer. Later jumps land elsewhere in
            // the message and must not move `next`.
            if(!jumped) next = pos + 2;
            jumped = true;
            limit = target;
            pos = target;
            continue;
        }
        if((len & kPointerMask) != 0) return CHIP_ERROR_INVALID_ARGUMENT;  // reserved label types
        if(len == 0) {
            if(!jumped) next = pos + 1;
            break;
        }
        if(pos + 1 + len > mSize) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
        size_t needed = (o > 0 ? 1 : 0) + len;
        // The second test keeps one byte for the terminator. A text of exactly 255 characters
        // still fits a 256-byte buffer.
        if(o + needed > kMaxNameLength || o + needed >= outSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
        if(o > 0) out[o++] = '.';
        memcpy(out + o, mData + pos + 1, len);
        o += len;
        pos += 1 + len;
    }
    out[o] = '\0';
    return CHIP_NO_ERROR;
}

// The position and counter move only after the whole question has been read, so a call after an
// error fails at the same place and does not read from the middle of an entry.
CHIP_ERROR DnsReader::NextQuestion(DnsQuestion& q) {
    if(mQuestionsRead >= mHeader.questionCount) return CHIP_END_OF_TLV;
    size_t next = 0;
    CHIP_ERROR err = ReadName(mPos, q.name, sizeof(q.name), next);
    if(err != CHIP_NO_ERROR) return err;
    // Type and class take two bytes each. They follow the name where it sits, which is why `next`
    // is used and not the end of a pointer's target.
    if(next + 4 > mSize) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    q.type = (uint16_t)Encoding::GetBE(mData + next, 2);
    uint16_t klass = (uint16_t)Encoding::GetBE(mData + next + 2, 2);
    q.klass = klass & ~kClassFlagMask;
    q.unicastResponse = (klass & kClassFlagMask) != 0;
    mPos = next + 4;
    mQuestionsRead++;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DnsReader::NextRecord(DnsRecord& r) {
    // Records follow every question: skip any the caller did not read.
    while(mQuestionsRead < mHeader.questionCount) {
        DnsQuestion q;
        CHIP_ERROR err = NextQuestion(q);
        if(err != CHIP_NO_ERROR) return err;
    }
    // Widened to 32 bits because the sum of three 16-bit counts can exceed 65535.
    uint32_t total = (uint32_t)mHeader.answerCount + mHeader.authorityCount + mHeader.additionalCount;
    if(mRecordsRead >= total) return CHIP_END_OF_TLV;
    size_t next = 0;
    CHIP_ERROR err = ReadName(mPos, r.name, sizeof(r.name), next);
    if(err != CHIP_NO_ERROR) return err;
    if(next + 10 > mSize) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    r.type = (uint16_t)Encoding::GetBE(mData + next, 2);
    uint16_t klass = (uint16_t)Encoding::GetBE(mData + next + 2, 2);
    r.klass = klass & ~kClassFlagMask;
    r.cacheFlush = (klass & kClassFlagMask) != 0;
    r.ttl = (uint32_t)Encoding::GetBE(mData + next + 4, 4);
    size_t length = (size_t)Encoding::GetBE(mData + next + 8, 2);
    r.dataOffset = next + 10;
    // The check above guarantees that dataOffset is at most mSize, so this subtraction cannot
    // wrap.
    if(length > mSize - r.dataOffset) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    r.data = ByteSpan(mData + r.dataOffset, length);
    // The wire format does not mark a record's section; it follows from the record's position.
    // With counts 1, 0 and 2, record 0 is an answer and records 1 and 2 are additional.
    r.section = mRecordsRead < mHeader.answerCount                                      ? Section::kAnswer
                : mRecordsRead < (uint32_t)mHeader.answerCount + mHeader.authorityCount ? Section::kAuthority
                                                                                        : Section::kAdditional;
    mPos = r.dataOffset + length;
    mRecordsRead++;
    return CHIP_NO_ERROR;
}

// The name is decoded from the whole message and not from `r.data`, because its pointers count
// from the message start. The record must therefore come from this same reader.
CHIP_ERROR DnsReader::ReadPtr(const DnsRecord& r, char* out, size_t outSize) const {
    if(r.type != RecordType::kPtr) return CHIP_ERROR_WRONG_TLV_TYPE;
    size_t next = 0;
    CHIP_ERROR err = ReadName(r.dataOffset, out, outSize, next);
    // ReadName is bounded by the message only, so the end of the name is checked against the
    // record's data afterwards. With data at 25 of length 1, a name ending at 28 is refused.
    if(err == CHIP_NO_ERROR && next > r.dataOffset + r.data.size()) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    return err;
}

CHIP_ERROR DnsReader::ReadSrv(const DnsRecord& r, uint16_t& port, char* target, size_t targetSize) const {
    if(r.type != RecordType::kSrv) return CHIP_ERROR_WRONG_TLV_TYPE;
    // Six bytes of priority, weight and port, plus at least one byte for the target name.
    if(r.data.size() < 7) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    port = (uint16_t)Encoding::GetBE(r.data.data() + 4, 2);
    size_t next = 0;
    CHIP_ERROR err = ReadName(r.dataOffset + 6, target, targetSize, next);
    if(err == CHIP_NO_ERROR && next > r.dataOffset + r.data.size()) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    return err;
}

// The caller starts `offset` at 0 and passes it back unchanged. A zero length byte yields an empty
// entry and still advances by one, so the walk ends. On false, neither `offset` nor `entry`
// changes.
bool NextTxtEntry(ByteSpan data, size_t& offset, CharSpan& entry) {
    if(offset >= data.size()) return false;
    size_t len = data[offset];
    if(len > data.size() - offset - 1) return false;
    entry = CharSpan((const char*)data.data() + offset + 1, len);
    offset += 1 + len;
    return true;
}

void DnsWriter::Init(uint8_t* buffer, size_t size, uint16_t id, uint16_t flags) {
    mBuf = buffer;
    mSize = size;
    mPos = 0;
    // A failed writer keeps length 0, and its Add calls return CHIP_ERROR_INCORRECT_STATE without
    // touching the buffer.
    mFailed = size < kHeaderSize;
    mSection = Section::kAnswer;
    mNameCount = 0;
    if(mFailed) return;
    // The four counts must start at zero, since Count increments them in place and RecordCount
    // reads them back.
    memset(buffer, 0, kHeaderSize);
    Encoding::PutBE(buffer, id, 2);
    Encoding::PutBE(buffer + 2, flags, 2);
    mPos = kHeaderSize;
}

// Only offsets are remembered, so each candidate is decoded again from the bytes written so far.
// Bounding the reader at mPos makes a name still being written fail to decode, so its unfinished
// labels cannot match.
bool DnsWriter::FindName(const char* suffix, uint16_t& offset) const {
    DnsReader reader;
    if(reader.Init(mBuf, mPos) != CHIP_NO_ERROR) return false;
    for(size_t i = 0; i < mNameCount; i++) {
        char known[kMaxNameLength + 1];
        size_t next;
        if(reader.ReadName(mNameOffsets[i], known, sizeof(known), next) == CHIP_NO_ERROR && NameEquals(known, suffix)) {
            offset = mNameOffsets[i];
            return true;
        }
    }
    return false;
}

// Tries the longest suffix first, then drops one label at a time. After "_matterc._udp.local" at
// offset 12, "ABC._matterc._udp.local" becomes the label ABC and a pointer to 12, six bytes in
// all. A failure can leave mPos and mNameCount advanced, and the public Add methods restore them.
CHIP_ERROR DnsWriter::WriteName(const char* name) {
    size_t nameLen = strlen(name);
    if(nameLen > kMaxNameLength) return CHIP_ERROR_INVALID_ARGUMENT;
    const char* label = name;
    while(*label != '\0') {
        uint16_t known;
        if(FindName(label, known)) {
            if(2 > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
            Encoding::PutBE(mBuf + mPos, 0xC000u | known, 2);
            mPos += 2;
            return CHIP_NO_ERROR;
        }
        const char* dot = strchr(label, '.');
        size_t len = dot != nullptr ? (size_t)(dot - label) : strlen(label);
        // An empty label, as in "a..b", would be written as a zero byte and end the name early. A
        // single final dot is accepted, because the loop ends after it.
        if(len == 0 || len > kMaxLabelLength) return CHIP_ERROR_INVALID_ARGUMENT;
        if(1 + len > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
        // A pointer holds 14 bits, so labels further on are not remembered. Once the table is
        // full, later names are still written, only with fewer matches.
        if(mNameCount < kMaxRemembered && mPos < 0x3FFF) mNameOffsets[mNameCount++] = (uint16_t)mPos;
        mBuf[mPos] = (uint8_t)len;
        memcpy(mBuf + mPos + 1, label, len);
        mPos += 1 + len;
        label += len;
        if(*label == '.') label++;
    }
    if(1 > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
    mBuf[mPos++] = 0;
    return CHIP_NO_ERROR;
}

void DnsWriter::Count(size_t headerOffset) {
    Encoding::PutBE(mBuf + headerOffset, Encoding::GetBE(mBuf + headerOffset, 2) + 1, 2);
}

// Questions precede records on the wire, so none can be added once any record count is above zero.
CHIP_ERROR DnsWriter::AddQuestion(const char* name, uint16_t type, bool unicastResponse) {
    if(mFailed || Encoding::GetBE(mBuf + 6, 2) + Encoding::GetBE(mBuf + 8, 2) + Encoding::GetBE(mBuf + 10, 2) > 0)
        return CHIP_ERROR_INCORRECT_STATE;
    size_t start = mPos, names = mNameCount;
    CHIP_ERROR err = WriteName(name);
    if(err == CHIP_NO_ERROR && 4 > mSize - mPos) err = CHIP_ERROR_BUFFER_TOO_SMALL;
    if(err != CHIP_NO_ERROR) {
        // Restoring the name count matters as much as the position: a remembered offset past mPos
        // would later refer to bytes of another entry.
        mPos = start;
        mNameCount = names;
        return err;
    }
    Encoding::PutBE(mBuf + mPos, type, 2);
    Encoding::PutBE(mBuf + mPos + 2, kClassIn | (unicastResponse ? kClassFlagMask : 0), 2);
    mPos += 4;
    Count(4);
    return CHIP_NO_ERROR;
}

// Writes the name and the ten fixed bytes, leaving the data length open at `lengthAt` for
// EndRecord. The section may stay the same or move forward, never back.
CHIP_ERROR DnsWriter::BeginRecord(Section section, const char* name, uint16_t type, bool cacheFlush, uint32_t ttl,
                                  size_t& lengthAt) {
    if(mFailed || section < mSection) return CHIP_ERROR_INCORRECT_STATE;
    CHIP_ERROR err = WriteName(name);
    if(err != CHIP_NO_ERROR) return err;
    if(10 > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
    Encoding::PutBE(mBuf + mPos, type, 2);
    Encoding::PutBE(mBuf + mPos + 2, kClassIn | (cacheFlush ? kClassFlagMask : 0), 2);
    Encoding::PutBE(mBuf + mPos + 4, ttl, 4);
    lengthAt = mPos + 8;
    mPos += 10;
    return CHIP_NO_ERROR;
}

// The length excludes its own two bytes: with lengthAt 41 and mPos 49 the data is 6 bytes.
void DnsWriter::EndRecord(size_t lengthAt) { Encoding::PutBE(mBuf + lengthAt, mPos - lengthAt - 2, 2); }

uint16_t DnsWriter::RecordCount() const {
    if(mSize < kHeaderSize) return 0;
    return (uint16_t)(Encoding::GetBE(mBuf + 6, 2) + Encoding::GetBE(mBuf + 8, 2) + Encoding::GetBE(mBuf + 10, 2));
}

// Each Add* writes the whole record or, on failure, nothing (the position and
// remembered names are restored), so a caller can stop at a full buffer.
#define DNS_RECORD_BODY(SECTION, NAME, TYPE, FLUSH, TTL, WRITE_DATA)                  \
    size_t start = mPos, names = mNameCount, lengthAt = 0;                            \
    CHIP_ERROR err = BeginRecord(SECTION, NAME, TYPE, FLUSH, TTL, lengthAt);          \
    if(err == CHIP_NO_ERROR) err = (WRITE_DATA);                                      \
    if(err != CHIP_NO_ERROR) {                                                        \
        mPos = start;                                                                 \
        mNameCount = names;                                                           \
        return err;                                                                   \
    }                                                                                 \
    EndRecord(lengthAt);                                                              \
    mSection = SECTION;                                                               \
    Count(SECTION == Section::kAnswer ? 6 : SECTION == Section::kAuthority ? 8 : 10); \
    return CHIP_NO_ERROR;

// The macro pastes WriteName(target) after BeginRecord, so the target is written behind the
// record's fixed fields. Cache-flush is off because several nodes may hold PTR records under one
// name, and flushing would drop the others' entries.
CHIP_ERROR DnsWriter::AddPtr(Section section, const char* name, uint32_t ttl, const char* target){
    DNS_RECORD_BODY(section, name, RecordType::kPtr, false, ttl, WriteName(target))}

CHIP_ERROR DnsWriter::AddSrv(Section section, const char* name, uint32_t ttl, uint16_t port, const char* target) {
    // The lambda only defines the data step. The macro calls it after BeginRecord has succeeded,
    // when mPos stands at the start of the data.
    auto data = [&]() -> CHIP_ERROR {
        if(6 > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
        Encoding::PutBE(mBuf + mPos, 0, 4);  // priority and weight
        Encoding::PutBE(mBuf + mPos + 4, port, 2);
        mPos += 6;
        return WriteName(target);  // multicast DNS allows compression here
    };
    DNS_RECORD_BODY(section, name, RecordType::kSrv, true, ttl, data())
}

CHIP_ERROR DnsWriter::AddTxt(Section section, const char* name, uint32_t ttl, const char* const* entries,
                             size_t count) {
    auto data = [&]() -> CHIP_ERROR {
        // TXT data may not be empty, so no entries are written as one zero length byte.
        if(count == 0) {
            if(1 > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
            mBuf[mPos++] = 0;
            return CHIP_NO_ERROR;
        }
        for(size_t i = 0; i < count; i++) {
            size_t len = strlen(entries[i]);
            // The length prefix is one byte, hence the 255 limit. "D=3840" and "CM=1" take 7 and 5
            // bytes, 12 in all.
            if(len == 0 || len > 255) return CHIP_ERROR_INVALID_ARGUMENT;
            if(1 + len > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
            mBuf[mPos] = (uint8_t)len;
            memcpy(mBuf + mPos + 1, entries[i], len);
            mPos += 1 + len;
        }
        return CHIP_NO_ERROR;
    };
    DNS_RECORD_BODY(section, name, RecordType::kTxt, true, ttl, data())
}

// The address is copied as given, so it must already be in network byte order.
CHIP_ERROR DnsWriter::AddAaaa(Section section, const char* name, uint32_t ttl, const uint8_t address[16]) {
    auto data = [&]() -> CHIP_ERROR {
        if(16 > mSize - mPos) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(mBuf + mPos, address, 16);
        mPos += 16;
        return CHIP_NO_ERROR;
    };
    DNS_RECORD_BODY(section, name, RecordType::kAaaa, true, ttl, data())
}

#undef DNS_RECORD_BODY

}  // namespace chip::Dnssd

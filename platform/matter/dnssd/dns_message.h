/**
 * @file dns_message.h
 * DNS message codec for multicast DNS: header, questions and the record types
 * DNS-SD uses (PTR, SRV, TXT, AAAA). Names are handled as dotted text without
 * the final dot and compared case-insensitively. The reader follows
 * compression pointers only backwards and within the message, so a hostile
 * packet cannot loop it or make it read outside the buffer; the writer
 * compresses names against those it wrote before.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"

namespace chip::Dnssd {

constexpr size_t kMaxNameLength = 255;  // dotted text, without the terminator
constexpr size_t kMaxLabelLength = 63;

namespace RecordType {
constexpr uint16_t kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33, kNsec = 47, kAny = 255;
}
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassFlagMask = 0x8000;  // cache-flush in records, unicast-response in questions
constexpr uint16_t kFlagResponse = 0x8400;   // QR and AA: an authoritative answer

enum class Section : uint8_t { kAnswer, kAuthority, kAdditional };

struct DnsHeader {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t questionCount = 0;
    uint16_t answerCount = 0;
    uint16_t authorityCount = 0;
    uint16_t additionalCount = 0;
    bool IsResponse() const { return (flags & 0x8000) != 0; }
};

struct DnsQuestion {
    char name[kMaxNameLength + 1];
    uint16_t type;
    uint16_t klass;  // without the unicast-response bit
    bool unicastResponse;
};

struct DnsRecord {
    char name[kMaxNameLength + 1];
    Section section;
    uint16_t type;
    uint16_t klass;  // without the cache-flush bit
    bool cacheFlush;
    uint32_t ttl;
    ByteSpan data;      // the record's data as sent
    size_t dataOffset;  // where it starts in the message, for names inside it
};

bool NameEquals(const char* a, const char* b);

class DnsReader {
public:
    /* Reads the header; CHIP_ERROR_INVALID_MESSAGE_LENGTH if there is none. */
    CHIP_ERROR Init(const uint8_t* data, size_t size);
    const DnsHeader& Header() const { return mHeader; }
    /* The next question; CHIP_END_OF_TLV after the last. Questions come before records. */
    CHIP_ERROR NextQuestion(DnsQuestion& question);
    /* The next record of any section; CHIP_END_OF_TLV after the last. */
    CHIP_ERROR NextRecord(DnsRecord& record);
    /* Decodes the name at `offset` of the message; `next` is the byte after it where it sits. */
    CHIP_ERROR ReadName(size_t offset, char* out, size_t outSize, size_t& next) const;
    /* The target of a PTR record, the port and target of an SRV record, the address of an AAAA record. */
    CHIP_ERROR ReadPtr(const DnsRecord& record, char* out, size_t outSize) const;
    CHIP_ERROR ReadSrv(const DnsRecord& record, uint16_t& port, char* target, size_t targetSize) const;

private:
    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mPos = 0;
    DnsHeader mHeader;
    uint32_t mQuestionsRead = 0;
    uint32_t mRecordsRead = 0;
};

/* The entries of a TXT record's data, one call per entry; false when there are no more or the data is damaged. */
bool NextTxtEntry(ByteSpan data, size_t& offset, CharSpan& entry);

class DnsWriter {
public:
    void Init(uint8_t* buffer, size_t size, uint16_t id, uint16_t flags);
    CHIP_ERROR AddQuestion(const char* name, uint16_t type, bool unicastResponse = false);
    CHIP_ERROR AddPtr(Section section, const char* name, uint32_t ttl, const char* target);
    CHIP_ERROR AddSrv(Section section, const char* name, uint32_t ttl, uint16_t port, const char* target);
    /* `entries` are "key=value" texts, each at most 255 bytes; none gives the single empty entry. */
    CHIP_ERROR AddTxt(Section section, const char* name, uint32_t ttl, const char* const* entries, size_t count);
    CHIP_ERROR AddAaaa(Section section, const char* name, uint32_t ttl, const uint8_t address[16]);
    /* Message length; the counts are written as records are added. */
    size_t Length() const { return mPos; }
    /* How many records of each section went in. */
    uint16_t RecordCount() const;

private:
    CHIP_ERROR WriteName(const char* name);
    CHIP_ERROR BeginRecord(Section section, const char* name, uint16_t type, bool cacheFlush, uint32_t ttl,
                           size_t& lengthAt);
    void EndRecord(size_t lengthAt);
    bool FindName(const char* suffix, uint16_t& offset) const;
    void Count(size_t headerOffset);

    static constexpr size_t kMaxRemembered = 48;
    uint8_t* mBuf = nullptr;
    size_t mSize = 0;
    size_t mPos = 0;
    bool mFailed = false;
    Section mSection = Section::kAnswer;
    uint16_t mNameOffsets[kMaxRemembered];  // names and suffixes written so far
    size_t mNameCount = 0;
};

}  // namespace chip::Dnssd

// The object store on the flash model, without the firmware: operations,
// persistence across reopening, a full store, corrupt flash, and power cuts
// at every step of a scenario and at random points, against a reference map.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "nvm3/nvm3.h"
#include "sim/flash_model.h"

namespace {

// Nesting of the engine's lock, counted by the two hooks below. Nothing resets either counter, so
// the maximum covers every store used so far in the process.
int lock_depth = 0;
int lock_max_depth = 0;

}  // namespace

// The depth is raised before the comparison, so a nested begin leaves a maximum of 2 even after
// both ends have run.
extern "C" void nvm3_lockBegin(void) { lock_max_depth = std::max(lock_max_depth, ++lock_depth); }
extern "C" void nvm3_lockEnd(void) { lock_depth--; }

namespace {

using sim::flash::FlashModel;
using sim::flash::FlashStatus;

constexpr uint32_t kBase = 0x083F5000u;
// Ten pages of 4096 bytes. The size has to stay a multiple of kPage, because the store erases in
// whole pages.
constexpr uint32_t kSize = 0xA000u;
constexpr uint32_t kPage = 4096u;

// A power cut reaches the engine as an ordinary flash error. Tests that must tell the two apart
// ask the model's power_lost().
Ecode_t hal_status(FlashStatus status) { return status == FlashStatus::Ok ? ECODE_NVM3_OK : ECODE_NVM3_ERR_FLASH; }

// The initialisers are positional: read, program, erase. The context pointer is the FlashModel
// that Store::reopen() puts in nvm3_Init_t. The erase callback receives just an address, so the
// length comes from kPage and must match the page size given to the store.
const nvm3_HalHandle_t kHal = {
    [](void* c, uint32_t a, void* d, size_t n) { return hal_status(static_cast<FlashModel*>(c)->read(a, d, n)); },
    [](void* c, uint32_t a, const void* d, size_t n) {
        return hal_status(static_cast<FlashModel*>(c)->program(a, d, n));
    },
    [](void* c, uint32_t a) { return hal_status(static_cast<FlashModel*>(c)->erase(a, kPage)); },
};

using Bytes = std::vector<uint8_t>;

// The type is 0 for data and 1 for a counter, as the literals in the tests have it. A counter's
// data is its four bytes in memory order, so one comparison serves both kinds.
struct Object {
    uint32_t type;
    Bytes data;
    bool operator==(const Object&) const = default;
};
using Reference = std::map<uint32_t, Object>;

// The bytes depend on key, position and salt, so a value returned for the wrong key or from an
// older write normally shows up as a mismatch. For key 1 and salt 0 they begin 31, 38, 45. The
// arithmetic is cut to 8 bits, so salts 256 apart give the same bytes.
Bytes pattern(uint32_t key, uint32_t length, uint32_t salt) {
    Bytes out(length);
    for(uint32_t i = 0; i < length; i++) out[i] = (uint8_t)(key * 31 + i * 7 + salt * 13);
    return out;
}

Bytes counter_bytes(uint32_t value) {
    Bytes out(4);
    std::memcpy(out.data(), &value, 4);
    return out;
}

// One store over one flash; reopen() is a restart (a new handle over the same flash).
class Store {
public:
    Store() : flash_(std::make_unique<FlashModel>(sim::flash::FlashGeometry{kBase, kSize, kPage})) { reopen(); }

    // The old handle is dropped without any closing call, so the new one learns its state from
    // flash alone. Pointers taken earlier from h() dangle afterwards. A failed ASSERT leaves this
    // function, not the test that called it.
    void reopen() {
        handle_ = std::make_unique<nvm3_Handle_t>();
        nvm3_Init_t init = {&kHal, flash_.get(), kBase, kSize, kPage};
        ASSERT_EQ(nvm3_open(handle_.get(), &init), ECODE_NVM3_OK);
    }
    nvm3_Handle_t* h() { return handle_.get(); }
    FlashModel& flash() { return *flash_; }

    // Any failure of the info call reads as an absent object, not just an unknown key. The buffer
    // takes the reported length, which for a counter has to be 4 because the counter is read
    // straight into it.
    std::optional<Object> get(uint32_t key) {
        uint32_t type = 99;
        size_t length = 0;
        if(nvm3_getObjectInfo(h(), key, &type, &length) != ECODE_NVM3_OK) return std::nullopt;
        Object object{type, Bytes(length)};
        // The stored type picks the call, since reading a counter as data, or data as a counter,
        // is refused.
        Ecode_t status = type == NVM3_OBJECTTYPE_COUNTER
                             ? nvm3_readCounter(h(), key, reinterpret_cast<uint32_t*>(object.data.data()))
                             : nvm3_readData(h(), key, object.data.data(), length);
        EXPECT_EQ(status, ECODE_NVM3_OK) << "key " << key;
        return object;
    }

    // Every reference object reads back and nothing else exists.
    void expect_matches(const Reference& reference) {
        for(const auto& [key, object] : reference) {
            auto stored = get(key);
            ASSERT_TRUE(stored.has_value()) << "key " << key << " lost";
            ASSERT_EQ(*stored, object) << "key " << key;
        }
        // Every reference key was found above, so an equal count proves that no further object
        // exists.
        EXPECT_EQ(nvm3_countObjects(h()), reference.size());
    }

private:
    // Declared before the handle so that it is destroyed after it; the handle was opened with a
    // pointer to this model.
    std::unique_ptr<FlashModel> flash_;
    std::unique_ptr<nvm3_Handle_t> handle_;
};

TEST(Nvm3Test, OperationsAndTheirRefusals) {
    Store store;
    nvm3_Handle_t* h = store.h();
    Bytes hello = pattern(1, 12, 0), big = pattern(2, NVM3_MAX_OBJECT_SIZE, 0);
    ASSERT_EQ(nvm3_writeData(h, 1, hello.data(), hello.size()), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeData(h, 2, big.data(), big.size()), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeData(h, 3, nullptr, 0), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeCounter(h, 4, 5), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_writeData(h, NVM3_KEY_MAX, hello.data(), 1), ECODE_NVM3_OK);

    // One byte over the limit, so the oversized write in the table still has a source buffer of
    // the full length it claims.
    uint8_t buffer[NVM3_MAX_OBJECT_SIZE + 1] = {};
    uint32_t value = 0;
    size_t length = 0;
    uint32_t type = 0;
    // The calls run while the array is being built, from top to bottom, and the loop below just
    // compares results. The two partial reads fix the end of object 2: 4000 + 92 = 4092 bytes fit,
    // one more does not. Key 0x100001 has the low 20 bits of key 1, which exists, so cutting the
    // key instead of refusing it would find that object.
    struct Case {
        const char* what;
        Ecode_t status;
        Ecode_t expected;
    } cases[] = {
        {"read, exact size", nvm3_readData(h, 1, buffer, 12), ECODE_NVM3_OK},
        {"read, size differs", nvm3_readData(h, 1, buffer, 11), ECODE_NVM3_ERR_READ_DATA_SIZE},
        {"read absent", nvm3_readData(h, 9, buffer, 12), ECODE_NVM3_ERR_KEY_NOT_FOUND},
        {"read a counter as data", nvm3_readData(h, 4, buffer, 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
        {"read empty object", nvm3_readData(h, 3, buffer, 0), ECODE_NVM3_OK},
        {"partial inside", nvm3_readPartialData(h, 2, buffer, 4000, 92), ECODE_NVM3_OK},
        {"partial past end", nvm3_readPartialData(h, 2, buffer, 4000, 93), ECODE_NVM3_ERR_READ_DATA_SIZE},
        {"counter read", nvm3_readCounter(h, 4, &value), ECODE_NVM3_OK},
        {"counter of data", nvm3_readCounter(h, 1, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
        {"increment data", nvm3_incrementCounter(h, 1, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
        {"increment absent", nvm3_incrementCounter(h, 9, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND},
        {"too large", nvm3_writeData(h, 5, buffer, NVM3_MAX_OBJECT_SIZE + 1), ECODE_NVM3_ERR_WRITE_DATA_SIZE},
        {"key above 20 bits", nvm3_writeData(h, NVM3_KEY_MAX + 1, buffer, 1), ECODE_NVM3_ERR_KEY_INVALID},
        {"key aliasing 0", nvm3_getObjectInfo(h, 0x100001, &type, &length), ECODE_NVM3_ERR_KEY_INVALID},
        {"delete absent", nvm3_deleteObject(h, 9), ECODE_NVM3_ERR_KEY_NOT_FOUND},
        {"info of a counter", nvm3_getObjectInfo(h, 4, &type, &length), ECODE_NVM3_OK},
    };
    for(const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    // The table's last row left these values: a counter occupies four bytes.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);

    // Key 4 was written as 5; the call hands back the value after the increment.
    EXPECT_EQ(nvm3_incrementCounter(h, 4, &value), ECODE_NVM3_OK);
    EXPECT_EQ(value, 6u);
    // Either kind replaces the other.
    EXPECT_EQ(nvm3_writeData(h, 4, hello.data(), 3), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_readCounter(h, 4, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
    EXPECT_EQ(nvm3_deleteObject(h, 1), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_getObjectInfo(h, 1, nullptr, nullptr), ECODE_NVM3_ERR_KEY_NOT_FOUND);
    // Depth 0 means each begin had its end, on the refused calls too. A maximum of 1 means the
    // lock was taken but never nested, which a non-recursive lock would not survive.
    EXPECT_EQ(lock_depth, 0);
    EXPECT_EQ(lock_max_depth, 1);

    // This invalidates the local h, so the calls below go through store.h().
    store.reopen();
    // Key 1 is left out: its deletion must still hide the older record after the log is scanned
    // again.
    store.expect_matches({{2, {0, big}},
                          {3, {0, {}}},
                          {4, {0, Bytes(hello.begin(), hello.begin() + 3)}},
                          {NVM3_KEY_MAX, {0, Bytes(hello.begin(), hello.begin() + 1)}}});
    // Checked twice, first through the open handle's RAM view and then through a fresh scan of the
    // flash.
    EXPECT_EQ(nvm3_eraseAll(store.h()), ECODE_NVM3_OK);
    store.expect_matches({});
    store.reopen();
    store.expect_matches({});
}

TEST(Nvm3Test, ManyObjectsSurviveRepacksAndRestarts) {
    Store store;
    Reference reference;
    std::mt19937 rng(7);
    // 250 small objects, then thousands of rewrites of a few large ones: every page is freed many times.
    for(uint32_t key = 0; key < 250; key++) {
        Bytes data = pattern(key, 8 + key % 17, 0);
        ASSERT_EQ(nvm3_writeData(store.h(), key, data.data(), data.size()), ECODE_NVM3_OK);
        reference[key] = {0, data};
    }
    // Sizes of 1 to 3000 bytes average about 1500, so roughly 4.5 MB passes through a 40 KB
    // region. The small objects are never rewritten here and survive only because freeing a page
    // first moves its newest records to the head.
    for(uint32_t round = 0; round < 3000; round++) {
        uint32_t key = 1000 + rng() % 4;
        Bytes data = pattern(key, 1 + rng() % 3000, round);
        ASSERT_EQ(nvm3_writeData(store.h(), key, data.data(), data.size()), ECODE_NVM3_OK) << round;
        reference[key] = {0, data};
        // Restarts after rounds 0, 700, 1400, 2100 and 2800, so the log is also scanned with its
        // pages part way through a cycle.
        if(round % 700 == 0) store.reopen();
    }
    store.expect_matches(reference);
    store.reopen();
    store.expect_matches(reference);
}

TEST(Nvm3Test, FullStoreRefusesAndKeepsEverything) {
    Store store;
    Reference reference;
    Bytes data = pattern(0, NVM3_MAX_OBJECT_SIZE, 1);
    uint32_t key = 0;
    while(nvm3_writeData(store.h(), key, data.data(), data.size()) == ECODE_NVM3_OK) reference[key++] = {0, data};
    // Five such objects are 20460 data bytes, about half the region; the rest has to cover headers
    // and the room needed to move records.
    EXPECT_GE(reference.size(), 5u);
    // The loop ends on any error and leaves key at the refused one. Repeating the write shows that
    // the reason is a full store and that a refusal does not change the outcome.
    EXPECT_EQ(nvm3_writeData(store.h(), key, data.data(), data.size()), ECODE_NVM3_ERR_STORAGE_FULL);
    // Rewriting an existing object still works at the limit; a small new one fits in what is left.
    Bytes other = pattern(1, NVM3_MAX_OBJECT_SIZE, 2);
    ASSERT_EQ(nvm3_writeData(store.h(), 0, other.data(), other.size()), ECODE_NVM3_OK);
    reference[0] = {0, other};
    store.expect_matches(reference);
    // Deleting appends a record too, so it has to work in a full store. The space it releases then
    // admits the key refused above.
    ASSERT_EQ(nvm3_deleteObject(store.h(), 1), ECODE_NVM3_OK);
    reference.erase(1);
    ASSERT_EQ(nvm3_writeData(store.h(), key, data.data(), data.size()), ECODE_NVM3_OK);
    reference[key] = {0, data};
    store.reopen();
    store.expect_matches(reference);
}

TEST(Nvm3Test, OpensOverAnyContentAndStaysUsable) {
    struct Case {
        const char* what;
        std::function<void(FlashModel&)> damage;
    } cases[] = {
        {"random bytes",
         [](FlashModel& f) {
             std::mt19937 rng(3);
             Bytes junk(kSize);
             for(auto& b : junk) b = (uint8_t)rng();
             f.poke(kBase, junk.data(), junk.size());
         }},
        {"all zero",
         [](FlashModel& f) {
             Bytes zero(kSize, 0);
             f.poke(kBase, zero.data(), zero.size());
         }},
        {"one record's data flipped",
         [](FlashModel& f) {
             uint8_t byte;
             // The offset skips the 16-byte page header and the 16-byte record header, then two
             // data bytes, which lands in key 1, the first record written. That byte is 31 + 14 =
             // 0x2D and becomes 0x6D, so the data CRC no longer holds.
             f.read(kBase + 16 + 16 + 2, &byte, 1);
             byte ^= 0x40;
             f.poke(kBase + 16 + 16 + 2, &byte, 1);
         }},
    };
    for(const auto& c : cases) {
        Store store;
        Bytes a = pattern(1, 10, 0), b = pattern(2, 10, 0);
        ASSERT_EQ(nvm3_writeData(store.h(), 1, a.data(), a.size()), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeData(store.h(), 2, b.data(), b.size()), ECODE_NVM3_OK);
        c.damage(store.flash());
        // The damage went in beneath an open handle, so its RAM view is stale. Opening must
        // succeed whatever the flash contains.
        store.reopen();
        if(std::string(c.what) == "one record's data flipped") {
            // The damaged record is gone; the intact one is still there.
            EXPECT_FALSE(store.get(1).has_value()) << c.what;
            // Key 2 was appended after the damaged record, so the scan has to get past that one to
            // find it.
            EXPECT_EQ(store.get(2), (Object{0, b})) << c.what;
        }
        // Each record takes 16 + 100 bytes, so 400 of them need 46400 bytes, more than the 40960
        // of the region. The store therefore has to reclaim pages that held the damaged content.
        Bytes data = pattern(7, 100, 0);
        for(uint32_t i = 0; i < 400; i++)
            ASSERT_EQ(nvm3_writeData(store.h(), 7 + i % 3, data.data(), data.size()), ECODE_NVM3_OK) << c.what;
        store.reopen();
        EXPECT_EQ(store.get(7), (Object{0, data})) << c.what;
    }
}

// ---- Power cuts ----

struct Op {
    enum Kind { Write, Counter, Increment, Delete, EraseAll } kind;
    uint32_t key = 0;
    uint32_t length = 0;
    // Selects the pattern for a Write; for a Counter it is the value itself.
    uint32_t salt = 0;
};

// Runs one operation on the store and the reference; a write refused as full leaves the reference.
Ecode_t apply(Store& store, Reference& reference, const Op& op) {
    nvm3_Handle_t* h = store.h();
    Ecode_t status = ECODE_NVM3_OK;
    // The reference changes only after success. After a failed operation it still holds the state
    // from before, which check_after_cut() relies on.
    switch(op.kind) {
        case Op::Write: {
            Bytes data = pattern(op.key, op.length, op.salt);
            status = nvm3_writeData(h, op.key, data.data(), data.size());
            if(status == ECODE_NVM3_OK) reference[op.key] = {0, data};
            break;
        }
        case Op::Counter:
            status = nvm3_writeCounter(h, op.key, op.salt);
            if(status == ECODE_NVM3_OK) reference[op.key] = {1, counter_bytes(op.salt)};
            break;
        case Op::Increment: {
            uint32_t value = 0;
            status = nvm3_incrementCounter(h, op.key, &value);
            if(status == ECODE_NVM3_OK) reference[op.key] = {1, counter_bytes(value)};
            break;
        }
        case Op::Delete:
            status = nvm3_deleteObject(h, op.key);
            if(status == ECODE_NVM3_OK) reference.erase(op.key);
            break;
        case Op::EraseAll:
            status = nvm3_eraseAll(h);
            if(status == ECODE_NVM3_OK) reference.clear();
            break;
    }
    return status;
}

// What the reference would be after `op` succeeds (computed on a copy, without touching flash).
Reference expected_after(const Reference& before, const Op& op) {
    Reference after = before;
    switch(op.kind) {
        case Op::Write: after[op.key] = {0, pattern(op.key, op.length, op.salt)}; break;
        case Op::Counter: after[op.key] = {1, counter_bytes(op.salt)}; break;
        // An absent key or a data object stays as it was, matching the store's refusal to
        // increment it.
        case Op::Increment:
            if(before.count(op.key) && before.at(op.key).type == 1) {
                uint32_t v;
                std::memcpy(&v, before.at(op.key).data.data(), 4);
                after[op.key] = {1, counter_bytes(v + 1)};
            }
            break;
        case Op::Delete: after.erase(op.key); break;
        case Op::EraseAll: after.clear(); break;
    }
    return after;
}

// After a cut during `op` and a restart: every object is as before or as after the op (for erase-all:
// as before or gone); the reference becomes what the store holds. Then the store must take a write.
void check_after_cut(Store& store, Reference& reference, const Op& op, const std::string& where) {
    store.flash().restore_power();
    store.reopen();
    // Computed while the reference still holds the state before the operation; it is replaced
    // further down.
    Reference after = expected_after(reference, op);
    Reference now;
    std::set<uint32_t> keys;
    // Both key sets are needed: a deleted key appears just in the old state, a newly written one
    // just in the new.
    for(const auto& [k, v] : reference) keys.insert(k);
    for(const auto& [k, v] : after) keys.insert(k);
    for(uint32_t key : keys) {
        auto stored = store.get(key);
        std::optional<Object> old_value, new_value;
        if(reference.count(key)) old_value = reference.at(key);
        if(after.count(key)) new_value = after.at(key);
        // An empty optional stands for an absent object, so a cut delete may show the old value or
        // nothing. Keys are judged one by one, which lets an interrupted erase-all drop some
        // objects and keep others.
        bool ok = stored == old_value || stored == new_value || (op.kind == Op::EraseAll && !stored);
        ASSERT_TRUE(ok) << where << ": key " << key << (stored ? " holds another value" : " lost");
        if(stored) now[key] = *stored;
    }
    // Catches keys outside both states, such as an object deleted long ago that returns because
    // its deletion record was lost.
    ASSERT_EQ(nvm3_countObjects(store.h()), now.size()) << where << ": unexpected objects";
    reference = now;
    // Usable: a rewrite of an object (it fits even in a full store) and a small new object after a delete.
    if(!now.empty()) {
        auto [key, object] = *now.begin();
        // The same value is written back, so the reference needs no update until the delete that
        // follows.
        Ecode_t status = object.type == 1 ? nvm3_writeCounter(store.h(), key, *(uint32_t*)object.data.data())
                                          : nvm3_writeData(store.h(), key, object.data.data(), object.data.size());
        ASSERT_EQ(status, ECODE_NVM3_OK) << where << ": rewrite of " << key << " live " << store.h()->liveBytes
                                         << " used " << store.h()->usedCount << " head " << store.h()->writeOffset
                                         << " closed " << store.h()->headClosed;
        ASSERT_EQ(nvm3_deleteObject(store.h(), key), ECODE_NVM3_OK) << where;
        reference.erase(key);
    }
    // This key lies outside the ranges the power-cut tests use (0 to 39 and 10 to 62), and it is
    // deleted again, so the reference stays right.
    Bytes probe = pattern(0xABCDE, 16, 9);
    ASSERT_EQ(nvm3_writeData(store.h(), 0xABCDE, probe.data(), probe.size()), ECODE_NVM3_OK) << where;
    ASSERT_EQ(store.get(0xABCDE), (Object{0, probe})) << where;
    ASSERT_EQ(nvm3_deleteObject(store.h(), 0xABCDE), ECODE_NVM3_OK) << where;
}

// Fills the store so that the next writes free pages.
Reference fill_near_repack(Store& store) {
    Reference reference;
    // Thirty records of 16 + 1200 bytes fill 36480 of 40960 bytes, yet just six keys, 10 to 15,
    // are live. The scenario's writes of 1500 and 3000 bytes then no longer fit without freeing a
    // page.
    for(uint32_t i = 0; i < 30; i++) apply(store, reference, {Op::Write, 10 + i % 6, 1200, i});
    apply(store, reference, {Op::Counter, 50, 0, 41});
    return reference;
}

TEST(Nvm3PowerCutTest, EveryStepOfAScenarioWithARepack) {
    const std::vector<Op> scenario = {
        {Op::Write, 10, 1500, 100}, {Op::Increment, 50}, {Op::Write, 60, 3000, 101}, {Op::Delete, 11},
        {Op::Write, 61, 0, 0},      {Op::EraseAll},      {Op::Write, 62, 20, 102},
    };
    // The untouched run: count the steps and make sure it frees pages.
    Store plain;
    Reference base = fill_near_repack(plain);
    Bytes snapshot = plain.flash().contents();
    // Taken after the fill, so the totals cover the scenario alone.
    uint64_t start = plain.flash().steps(), erases = plain.flash().erases();
    Reference reference = base;
    for(const Op& op : scenario) {
        // Tested just before the erase-all, whose own erases would otherwise satisfy the check.
        if(op.kind == Op::EraseAll) {
            ASSERT_GT(plain.flash().erases(), erases) << "the scenario must free a page";
        }
        ASSERT_EQ(apply(plain, reference, op), ECODE_NVM3_OK);
    }
    uint64_t total = plain.flash().steps() - start;

    for(uint64_t cut = 0; cut < total; cut++) {
        Store store;
        // Every run starts from the same flash image instead of repeating the fill. The
        // constructor has already opened an empty flash, so the store must be reopened to see it.
        store.flash().poke(kBase, snapshot.data(), snapshot.size());
        store.reopen();
        Reference current = base;
        store.flash().cut_power_after(cut, cut);
        for(size_t i = 0; i < scenario.size(); i++) {
            // Operations completed before the cut advance the reference; the first failure must
            // come from the cut and ends this run.
            if(apply(store, current, scenario[i]) == ECODE_NVM3_OK) continue;
            ASSERT_TRUE(store.flash().power_lost()) << "cut " << cut << ": op " << i << " failed without a cut";
            check_after_cut(store, current, scenario[i], "cut at step " + std::to_string(cut));
            break;
        }
        // The ASSERTs in check_after_cut() return from that helper alone, so the test has to stop
        // itself.
        if(HasFatalFailure()) return;
    }
}

TEST(Nvm3PowerCutTest, RandomCutsAgainstAReferenceMap) {
    for(uint32_t seed = 0; seed < 1000; seed++) {
        std::mt19937 rng(seed);
        Store store;
        Reference reference;
        // Draws 60% writes, 12% counters, 12% increments, 15% deletes and 1% erase-all. Half of
        // the writes are under 64 bytes, the others go up to 4092. Braced initialisers evaluate
        // left to right, so a seed always replays the same operations; adding a draw changes what
        // every seed does.
        auto random_op = [&] {
            uint32_t dice = rng() % 100;
            uint32_t key = rng() % 40;
            if(dice < 60) return Op{Op::Write, key, (uint32_t)(rng() % 2 ? rng() % 64 : rng() % 4093), (uint32_t)rng()};
            if(dice < 72) return Op{Op::Counter, key, 0, (uint32_t)rng()};
            if(dice < 84) return Op{Op::Increment, key};
            if(dice < 99) return Op{Op::Delete, key};
            return Op{Op::EraseAll};
        };
        // Reach a random fill level without cuts, then cut once at a random step and go on after the restart.
        uint32_t warmup = 20 + rng() % 60;
        // Results are ignored: a full store or an absent key is an expected refusal and leaves the
        // reference alone.
        for(uint32_t i = 0; i < warmup; i++) apply(store, reference, random_op());
        store.flash().cut_power_after(rng() % 6000, seed);
        for(uint32_t i = 0; i < 60; i++) {
            Op op = random_op();
            Ecode_t status = apply(store, reference, op);
            // A failure with the power still on is such a refusal. After a real cut the check
            // restores power and adopts what the store holds, so the remaining operations continue
            // from there.
            if(status == ECODE_NVM3_OK || !store.flash().power_lost()) continue;
            check_after_cut(store, reference, op, "seed " + std::to_string(seed));
            if(HasFatalFailure()) return;
        }
        // The cut step may lie beyond what these operations use, so this final restart also checks
        // the seeds that never lost power.
        store.flash().restore_power();
        store.reopen();
        store.expect_matches(reference);
        if(HasFatalFailure()) return;
    }
}

}  // namespace

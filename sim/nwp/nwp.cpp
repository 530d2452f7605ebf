/**
 * @file nwp.cpp
 * The NWP model's command queue, dispatch, faults and its queues to the core,
 * and the link functions the SDK's driver calls.
 */
#include "nwp.h"

#include <cstdio>
#include <cstdlib>

#include "nwp_timing.h"
#include "sim/sim.h"

namespace sim::nwp {

// Commands from the core wait in one queue and are served singly: start_next takes the oldest and
// schedules run after its duration, run picks a fault, a refusal or the handler, and respond
// queues the answer and starts the next one. Answers, events and frames share a second queue,
// which the core drains through to_core after an interrupt. Blocks in that queue are heap memory
// that passes to the core, to be given back through nwp_link_release.
Nwp& Nwp::get() {
    static Nwp* nwp = [] {
        Nwp* created = new Nwp();  // lives for the process, like the chip
        // Areas get the object as an argument because a call to get() from here would re-enter the
        // initialisation of the static.
        install_areas(*created);
        return created;
    }();
    return *nwp;
}

void Nwp::add_command(CommandSpec spec) {
    // Names must be unique as well as ids, because faults are looked up by name and two commands
    // sharing one would consume each other's counts.
    if(commands_.count(spec.id) != 0 || operations_.count(spec.name) != 0) {
        std::fprintf(stderr, "sim: NWP command 0x%04x (%s) registered twice\n", spec.id, spec.name);
        std::abort();
    }
    operations_.insert(spec.name);
    commands_.emplace(spec.id, std::move(spec));
}

void Nwp::add_operation(const std::string& name) { operations_.insert(name); }

sl_status_t Nwp::from_core(const NwpMessageHeader& header, const void* payload) {
    const uint8_t* bytes = static_cast<const uint8_t*>(payload);
    switch(header.kind) {
        case NwpMessageKindCommand: {
            Call call;
            call.id = header.id;
            call.token = header.token;
            call.payload.assign(bytes, bytes + (bytes != nullptr ? header.length : 0));
            waiting_.push_back(std::move(call));
            start_next();
            // SL_STATUS_OK means only that the command was queued; its own result comes later as a
            // response with the same token.
            return SL_STATUS_OK;
        }
        case NwpMessageKindFrame:
            if(!started_) return SL_STATUS_NOT_INITIALIZED;
            if(!frame_from_core) return SL_STATUS_NOT_SUPPORTED;
            return frame_from_core(bytes, header.length);
        default: return SL_STATUS_INVALID_PARAMETER;
    }
}

void Nwp::start_next() {
    if(busy_ || waiting_.empty()) return;
    Call call = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    busy_token_ = call.token;
    auto spec = commands_.find(call.id);
    // An unregistered id still takes the default time and its turn in the queue; run() then
    // refuses it.
    uint64_t duration = spec != commands_.end() ? spec->second.duration_ns : timing::kCommandNs;
    sim::schedule_in(duration, [this, call = std::move(call)] { run(call); });
}

void Nwp::run(const Call& call) {
    auto it = commands_.find(call.id);
    if(it == commands_.end()) return respond(call, SL_STATUS_NOT_SUPPORTED);
    const CommandSpec& spec = it->second;
    // Faults come before the start check, so an armed fault is answered, and one count used up,
    // even while the NWP is stopped.
    if(std::optional<sl_status_t> fault = take_fault(spec.name)) return respond(call, *fault);
    if(spec.needs_start && !started_) return respond(call, SL_STATUS_NOT_INITIALIZED);
    spec.handler(*this, call);
}

void Nwp::respond(const Call& call, sl_status_t status, const void* data, size_t size) {
    auto* message = static_cast<NwpMessageHeader*>(std::calloc(1, NWP_MESSAGE_HEADER_SIZE + size));
    message->length = static_cast<uint16_t>(size);
    message->kind = NwpMessageKindResponse;
    message->id = call.id;
    message->token = call.token;
    message->status = status;
    if(size > 0) std::memcpy(nwp_message_payload(message), data, size);
    push_to_core(message);
    // The token tells whether this answer ends the current command. An answer with another token
    // is delivered, but the current command keeps its turn.
    if(busy_ && busy_token_ == call.token) {
        busy_ = false;
        start_next();
    }
}

void Nwp::send_event(uint16_t id, sl_status_t status, const void* data, size_t size) {
    auto* message = static_cast<NwpMessageHeader*>(std::calloc(1, NWP_MESSAGE_HEADER_SIZE + size));
    message->length = static_cast<uint16_t>(size);
    message->kind = NwpMessageKindEvent;
    message->id = id;
    message->status = status;
    if(size > 0) std::memcpy(nwp_message_payload(message), data, size);
    push_to_core(message);
}

bool Nwp::frame_to_core(const uint8_t* frame, size_t size) {
    // The queue limit counts frames only, so a flood of frames cannot keep responses or events
    // from being queued.
    if(frames_to_core_ >= timing::kRxFrameQueue || size > NWP_MESSAGE_MAX_PAYLOAD) {
        frames_dropped_to_core_++;
        return false;
    }
    // Exactly the descriptor and the frame: a reader past its end is caught by the sanitizer.
    auto* message = static_cast<NwpMessageHeader*>(std::malloc(NWP_MESSAGE_HEADER_SIZE + size));
    std::memset(message, 0, NWP_MESSAGE_HEADER_SIZE);
    message->length = static_cast<uint16_t>(size);
    message->kind = NwpMessageKindFrame;
    std::memcpy(nwp_message_payload(message), frame, size);
    frames_to_core_++;
    push_to_core(message);
    return true;
}

void Nwp::push_to_core(NwpMessageHeader* message) {
    to_core_.push_back(message);
    sim::raise_irq(NWP_LINK_IRQ);
}

NwpMessageHeader* Nwp::to_core() {
    if(to_core_.empty()) return nullptr;
    NwpMessageHeader* message = to_core_.front();
    to_core_.pop_front();
    // Undoes the count made in frame_to_core, which frees a place for another received frame.
    if(message->kind == NwpMessageKindFrame) frames_to_core_--;
    return message;
}

void Nwp::set_started(bool started) {
    if(started_ && !started) {
        // Cleared before the listeners run, so one that asks started() already sees the NWP
        // stopped. They run only on a change from started to stopped, not on a repeated stop.
        started_ = false;
        for(const auto& listener : stop_listeners_) listener();
    }
    started_ = started;
}

bool Nwp::arm_fault(const std::string& name, sl_status_t status, unsigned count, std::string* error) {
    if(operations_.count(name) == 0) {
        if(error != nullptr) *error = "unknown call '" + name + "'";
        return false;
    }
    if(count == 0) {
        faults_.erase(name);
    } else {
        // Arming a name again replaces its status and count; counts do not add up.
        faults_[name] = Fault{status, count};
    }
    return true;
}

std::optional<sl_status_t> Nwp::take_fault(const std::string& name) {
    auto it = faults_.find(name);
    if(it == faults_.end()) return std::nullopt;
    sl_status_t status = it->second.status;
    // With a count of 2, the first call leaves 1 and the second reaches 0 and removes the entry,
    // so the third call finds no fault.
    if(--it->second.count == 0) faults_.erase(it);
    return status;
}

std::vector<std::string> Nwp::operation_names() const { return {operations_.begin(), operations_.end()}; }

std::vector<std::string> Nwp::armed_faults() const {
    std::vector<std::string> lines;
    char text[96];
    for(const auto& [name, fault] : faults_) {
        std::snprintf(text, sizeof text, " 0x%x %u", fault.status, fault.count);
        lines.push_back(name + text);
    }
    return lines;
}

}  // namespace sim::nwp

/* ---- The link, as the SDK's driver sees it ---- */

extern "C" sl_status_t nwp_link_send(const NwpMessageHeader* header, const void* payload) {
    return sim::nwp::Nwp::get().from_core(*header, payload);
}

extern "C" NwpMessageHeader* nwp_link_receive(void) { return sim::nwp::Nwp::get().to_core(); }

extern "C" void nwp_link_release(NwpMessageHeader* message) { std::free(message); }

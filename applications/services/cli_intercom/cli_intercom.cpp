/*
 * Carries a shell's terminal over an intercom channel. The intercom's receive thread checks each
 * host message and passes it on, Spawn and Disconnect through a message queue and keystrokes
 * through a stream buffer. The event loop thread alone creates, feeds and closes the shell and its
 * pipe, and sends the shell's output to the host. The two threads share the host_session_open
 * flag, which is therefore read and written atomically. When the shell stops reading, the wait
 * passes back from the pipe to the stream and then to the receive thread, so no keystroke is
 * dropped while the shell lives.
 */
#include "cli_intercom.h"

#include <stdlib.h>

#include "cli_q7.h"
#include "cli_registry.h"
#include "cli_shell.h"
#include "intercom.h"
#include "kite_check.h"
#include "kite_event_loop.h"
#include "kite_log.h"
#include "kite_message_queue.h"
#include "kite_record.h"
#include "kite_stream_buffer.h"

#define TAG "CliIntercom"

#define CLI_INTERCOM_QUEUE_SLOTS 4
// Room for four full payloads of 63 bytes, or two of the chunks below.
#define CLI_INTERCOM_RX_STREAM_SIZE 252
#define CLI_INTERCOM_PIPE_CAPACITY 1024
/** Largest chunk moved from the keystroke stream into the pipe at once. */
#define CLI_INTERCOM_RX_CHUNK 126
// Bounds the wait when telling the host that the shell has ended, so a stuck link cannot keep the
// shell from being closed.
#define CLI_INTERCOM_DISCONNECT_TIMEOUT_MS 100

// Apart from the session flag, the shell's state (own_pipe, cli_shell, rx_stream_paused) is
// touched by the event loop thread alone and needs no lock.
struct CliIntercom {
    Intercom* intercom;
    CliRegistry* registry;
    KiteMessageQueue* msg_queue;
    KiteStreamBuffer* intercom_rx_stream;
    KiteEventLoop* event_loop;
    CliShell* cli_shell;
    // The service's end of the pipe. NULL means that no shell exists, and the handlers test it for
    // that.
    PipeSide* own_pipe;
    KiteEventFlag* join_lock;
    /** The shell's pipe is full: keystrokes wait in the stream until it has room again. */
    bool rx_stream_paused;
    /**
     * Whether the host has a shell open, as seen from its messages. Kept by the receive
     * thread to refuse out-of-order messages in arrival order (keystrokes and events reach
     * the service through different queues); the service clears it when its shell ends.
     */
    bool host_session_open;
};

uint8_t cli_intercom_construct_status(CliIntercomMessageType type, uint8_t length) {
    kite_check(type < CliIntercomMessageTypeMAX);
    // A longer length would spill into the type bits: 64 is 0x40, which reads as a Disconnect of
    // length 0.
    kite_check(length <= CLI_INTERCOM_MAX_PAYLOAD);
    return intercom_wire_cli_status((uint8_t)type, length);
}

// Splits without judging: 0xC5 gives type 3 and length 5, although 3 is no known type. The caller
// must check the type before using it.
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type, uint8_t* length) {
    kite_check(type);
    kite_check(length);
    *type = (CliIntercomMessageType)intercom_wire_cli_status_type(status);
    *length = intercom_wire_cli_status_length(status);
}

static bool cli_intercom_session_open(CliIntercom* instance) {
    return __atomic_load_n(&instance->host_session_open, __ATOMIC_SEQ_CST);
}

static void cli_intercom_set_session_open(CliIntercom* instance, bool open) {
    __atomic_store_n(&instance->host_session_open, open, __ATOMIC_SEQ_CST);
}

/* ---- Host frames (intercom receive thread) ------------------------------------------- */

static void cli_intercom_post(CliIntercom* instance, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event = {type, NULL, NULL, NULL};
    // Waits while the queue is full, so an event is never dropped. Any other outcome stops the
    // system.
    kite_check(kite_message_queue_put(instance->msg_queue, &event, KiteWaitForever) == KiteStatusOk);
}

// Checks run from the cheapest fact to the session state, and a refused message is logged and
// changes nothing. The empty frame comes first, because the status byte is read right after it.
static void cli_intercom_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    CliIntercom* instance = (CliIntercom*)context;
    const uint8_t* bytes = (const uint8_t*)data;
    if(data_size == 0) {
        kite_log_print_format(KiteLogLevelWarn, TAG, "Refused an empty frame");
        return;
    }
    CliIntercomMessageType type;
    uint8_t length;
    cli_intercom_parse_status(bytes[0], &type, &length);
    if(type >= CliIntercomMessageTypeMAX) {
        kite_log_print_format(KiteLogLevelWarn, TAG, "Refused a message of unknown type %d", (int)type);
        return;
    }
    // The length in the status byte must match the frame exactly. 0x83 with one byte behind it
    // claims 4 bytes but has 2, and the copy below would read past its end.
    if(data_size != 1u + length) {
        kite_log_print_format(KiteLogLevelWarn, TAG, "Refused a message of %u bytes with length %u",
                              (unsigned)data_size, (unsigned)length);
        return;
    }
    // The size test lets 0x01 with one byte pass, as its length is honest. Spawn and Disconnect
    // carry nothing, so it is refused here.
    if(type != CliIntercomMessageTypeData && length != 0) {
        kite_log_print_format(KiteLogLevelWarn, TAG, "Refused a %s with a payload",
                              type == CliIntercomMessageTypeSpawn ? "Spawn" : "Disconnect");
        return;
    }

    // The event loop may clear the flag right after this read. Keystrokes let through by the old
    // value find no pipe and are discarded there.
    bool open = cli_intercom_session_open(instance);
    switch(type) {
        case CliIntercomMessageTypeSpawn:
            if(open) {
                kite_log_print_format(KiteLogLevelWarn, TAG, "Refused Spawn: a shell is open");
                return;
            }
            // Set before the event is posted. Keystrokes right behind the Spawn are then accepted,
            // and a shell that ends at once cannot have its clearing of the flag overwritten by a
            // late true.
            cli_intercom_set_session_open(instance, true);
            cli_intercom_post(instance, CliIntercomInternalEventTypeProtocolSpawn);
            return;
        case CliIntercomMessageTypeDisconnect:
            if(!open) {
                kite_log_print_format(KiteLogLevelWarn, TAG, "Refused Disconnect: no shell is open");
                return;
            }
            // Cleared on arrival, while the old shell may still be closing. A following Spawn is
            // accepted, and its event waits in the queue behind this one.
            cli_intercom_set_session_open(instance, false);
            cli_intercom_post(instance, CliIntercomInternalEventTypeProtocolDisconnect);
            return;
        default:
            if(!open) {
                kite_log_print_format(KiteLogLevelWarn, TAG, "Refused Data: no shell is open");
                return;
            }
            // Waits for room: this holds the link, and the UART's flow control holds the host.
            for(size_t sent = 0; sent < length;) {
                // The stream may take just a part, so the rest is offered again from where it
                // stopped. The 1 skips the status byte. An empty Data message sends nothing.
                sent += kite_stream_buffer_send(instance->intercom_rx_stream, bytes + 1 + sent, length - sent,
                                                KiteWaitForever);
            }
            return;
    }
}

/* ---- Output to the host ---------------------------------------------------------------- */

/** Sends one Data message of what the pipe holds; false when it held nothing. */
static bool cli_intercom_forward_output(CliIntercom* instance) {
    size_t n = pipe_bytes_available(instance->own_pipe);
    if(n == 0) return false;
    // What exceeds one payload stays in the pipe for the next call: 150 bytes go out as 63, 63 and
    // 24.
    if(n > CLI_INTERCOM_MAX_PAYLOAD) n = CLI_INTERCOM_MAX_PAYLOAD;
    uint8_t message[1 + CLI_INTERCOM_MAX_PAYLOAD];
    message[0] = cli_intercom_construct_status(CliIntercomMessageTypeData, (uint8_t)n);
    // No other code takes bytes from this end, so the n bytes counted above are still there.
    kite_check(pipe_receive(instance->own_pipe, message + 1, n) == n);
    intercom_tx(instance->intercom, IntercomChannelCli, message, n + 1, KiteWaitForever);
    return true;
}

// One message per event, so that host events and keystrokes get their turn during long output.
static void cli_intercom_data_from_pipe(PipeSide* side, void* context) {
    (void)side;
    cli_intercom_forward_output((CliIntercom*)context);
}

/* ---- Keystrokes to the shell ------------------------------------------------------------- */

static void cli_intercom_intercom_rx_handler(KiteEventLoopObject* object, void* context);

// Clears the pause flag along with subscribing, so the flag tells whether the stream is watched.
// The stream must not be subscribed when this is called.
static void cli_intercom_subscribe_rx_stream(CliIntercom* instance) {
    kite_event_loop_subscribe_stream_buffer(instance->event_loop, instance->intercom_rx_stream, KiteEventLoopEventIn,
                                            cli_intercom_intercom_rx_handler, instance);
    instance->rx_stream_paused = false;
}

static void cli_intercom_pipe_space_freed(PipeSide* side, void* context) {
    CliIntercom* instance = (CliIntercom*)context;
    // Removed first, because a pipe with room would keep calling it and the stream would be
    // subscribed a second time.
    pipe_set_space_freed_callback(side, NULL, (KiteEventLoopEvent)0);
    cli_intercom_subscribe_rx_stream(instance);
}

/** Empties the keystroke stream: its bytes belonged to a shell that is gone. */
static void cli_intercom_discard_rx_stream(CliIntercom* instance) {
    uint8_t scrap[32];
    // A timeout of 0 ends the loop at the first empty read instead of waiting for more.
    while(kite_stream_buffer_receive(instance->intercom_rx_stream, scrap, sizeof(scrap), 0) > 0) {}
}

static void cli_intercom_intercom_rx_handler(KiteEventLoopObject* object, void* context) {
    (void)object;
    CliIntercom* instance = (CliIntercom*)context;
    // Keystrokes can arrive just after the shell has gone. They are taken out, since bytes left in
    // the stream would raise this event again and again.
    if(!instance->own_pipe) {
        cli_intercom_discard_rx_stream(instance);
        return;
    }
    size_t n = kite_stream_buffer_bytes_available(instance->intercom_rx_stream);
    size_t room = pipe_spaces_available(instance->own_pipe);
    if(room < n) n = room;
    // The smallest of bytes waiting, room in the pipe and chunk size wins: 200 waiting with room
    // for 150 moves 126, and the next event moves the rest.
    if(n > CLI_INTERCOM_RX_CHUNK) n = CLI_INTERCOM_RX_CHUNK;
    if(n == 0) {
        // The shell is not reading: wait for room instead of spinning on the stream's level.
        kite_event_loop_unsubscribe(instance->event_loop, instance->intercom_rx_stream);
        instance->rx_stream_paused = true;
        pipe_set_space_freed_callback(instance->own_pipe, cli_intercom_pipe_space_freed, (KiteEventLoopEvent)0);
        return;
    }
    uint8_t chunk[CLI_INTERCOM_RX_CHUNK];
    kite_check(kite_stream_buffer_receive(instance->intercom_rx_stream, chunk, n, 0) == n);
    // There is room for n, so this does not wait. Waiting here could lock up for good, as the
    // shell may itself be waiting for this thread to drain its output.
    pipe_send(instance->own_pipe, chunk, n);
}

/* ---- Shell lifecycle ------------------------------------------------------------------------ */

static void cli_intercom_pipe_broken(PipeSide* side, void* context);

/** Frees the service's pipe end, then waits for the shell to end and frees it. */
static void cli_intercom_close_shell(CliIntercom* instance) {
    // Undoes a pause while the pipe still exists. Otherwise the stream would stay unwatched and
    // the next shell would get no keystrokes.
    if(instance->rx_stream_paused) {
        pipe_set_space_freed_callback(instance->own_pipe, NULL, (KiteEventLoopEvent)0);
        cli_intercom_subscribe_rx_stream(instance);
    }
    // Detached before it is freed, so that the loop does not call back into a pipe that is gone.
    pipe_detach_from_event_loop(instance->own_pipe);
    // Comes before the join: losing its other end is what makes a running shell finish. Joining
    // first could wait forever.
    pipe_free(instance->own_pipe);
    instance->own_pipe = NULL;
    if(instance->join_lock) {
        kite_event_flag_set(instance->join_lock, 1);
        instance->join_lock = NULL;
    }
    // The shell's thread must have ended before its memory is freed.
    cli_shell_join(instance->cli_shell);
    cli_shell_free(instance->cli_shell);
    instance->cli_shell = NULL;
    cli_intercom_discard_rx_stream(instance);
}

static void cli_intercom_do_protocol_spawn(CliIntercom* instance) {
    kite_log_print_format(KiteLogLevelDebug, TAG, "ProtocolSpawn");
    // The receive thread refuses a second Spawn by its flag. This test protects the pointers
    // themselves, since another shell would overwrite those of the first.
    if(instance->own_pipe) {
        kite_log_print_format(KiteLogLevelWarn, TAG, "Refused Spawn: a shell is open");
        return;
    }
    PipeSideBundle bundle = pipe_alloc(CLI_INTERCOM_PIPE_CAPACITY, 1);
    instance->own_pipe = bundle.alices_side;
    pipe_attach_to_event_loop(instance->own_pipe, instance->event_loop);
    pipe_set_callback_context(instance->own_pipe, instance);
    // No edge flag, so the callback comes again as long as bytes remain. Output beyond one message
    // depends on it.
    pipe_set_data_arrived_callback(instance->own_pipe, cli_intercom_data_from_pipe, (KiteEventLoopEvent)0);
    // A broken pipe stays broken, so the edge flag gives one report instead of an endless series.
    pipe_set_broken_callback(instance->own_pipe, cli_intercom_pipe_broken, KiteEventLoopEventFlagEdge);

    instance->cli_shell = cli_shell_alloc(cli_main_motd, NULL, bundle.bobs_side, instance->registry, NULL);
    // The shell frees its own end of the pipe, which is why closing frees just the service's end.
    cli_shell_free_pipe_on_exit(instance->cli_shell);
    cli_shell_set_prompt(instance->cli_shell, "917");
    // Started last, once the callbacks are in place to carry its greeting to the host.
    cli_shell_start(instance->cli_shell);
}

static void cli_intercom_do_protocol_disconnect(CliIntercom* instance) {
    kite_log_print_format(KiteLogLevelDebug, TAG, "ProtocolDisconnect");
    // The shell may have ended by itself just before the host's Disconnect arrived.
    if(!instance->own_pipe) return;
    // The host asked for the end, so the shell is closed without sending a Disconnect back.
    cli_intercom_close_shell(instance);
}

// Runs when the shell ends by itself, as after `exit`. A close begun by the host does not come
// through here, because it detaches the pipe before freeing it.
static void cli_intercom_pipe_broken(PipeSide* side, void* context) {
    (void)side;
    CliIntercom* instance = (CliIntercom*)context;
    // Cleared before the host can hear of the end, so that its next Spawn is accepted.
    cli_intercom_set_session_open(instance, false);
    // The shell's last words (the echo of `exit`, say) go out before the Disconnect.
    while(cli_intercom_forward_output(instance)) {}
    uint8_t status = cli_intercom_construct_status(CliIntercomMessageTypeDisconnect, 0);
    // The shell is closed whether or not this reaches the host in time.
    intercom_tx(instance->intercom, IntercomChannelCli, &status, 1, CLI_INTERCOM_DISCONNECT_TIMEOUT_MS);
    cli_intercom_close_shell(instance);
}

static void cli_intercom_msg_handler(KiteEventLoopObject* object, void* context) {
    (void)object;
    CliIntercom* instance = (CliIntercom*)context;
    CliIntercomInternalEvent event;
    // The loop calls this when an event is waiting, so it does not block, and it takes one event
    // per call.
    if(kite_message_queue_get(instance->msg_queue, &event, 0) != KiteStatusOk) return;
    switch(event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn: cli_intercom_do_protocol_spawn(instance); break;
        case CliIntercomInternalEventTypeProtocolDisconnect: cli_intercom_do_protocol_disconnect(instance); break;
        default: kite_log_print_format(KiteLogLevelWarn, TAG, "Ignored internal event %d", (int)event.type); break;
    }
}

/* ---- Service ------------------------------------------------------------------------------------ */

static CliIntercom* cli_intercom_alloc(void) {
    CliIntercom* instance = (CliIntercom*)malloc(sizeof(CliIntercom));
    instance->registry = (CliRegistry*)kite_record_open("cli");
    instance->intercom = (Intercom*)kite_record_open("intercom");
    instance->event_loop = kite_event_loop_alloc();
    instance->msg_queue = kite_message_queue_alloc(CLI_INTERCOM_QUEUE_SLOTS, sizeof(CliIntercomInternalEvent));
    kite_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue, KiteEventLoopEventIn,
                                            cli_intercom_msg_handler, instance);
    instance->intercom_rx_stream = kite_stream_buffer_alloc(CLI_INTERCOM_RX_STREAM_SIZE, 1);
    cli_intercom_subscribe_rx_stream(instance);
    // Frames are taken only once everything they are handed to exists.
    intercom_set_rx_callback(instance->intercom, IntercomChannelCli, cli_intercom_intercom_rx_callback, instance);
    // Published last, so whoever opens the record finds a service that already listens on its
    // channel.
    kite_record_create("cli_intercom", instance);
    return instance;
}

int32_t cli_intercom_srv(void* arg) {
    (void)arg;
    CliIntercom* instance = cli_intercom_alloc();
    // Every handler above runs inside this call, except the receive callback, which runs on the
    // intercom's thread.
    kite_event_loop_run(instance->event_loop);
    return 0;
}

// keys backup|restore: the NWP flash's key partitions over channel 6.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "commands.h"
#include "keys_wire.h"

namespace tovi_host {

namespace {

using keys::Cmd;
using keys::Event;

constexpr uint8_t kChannel = 6;
// Applies to each single answer, not to a whole backup or restore, which waits for many.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// Pads to at least four digits, enough for the whole key area: block 3 is shown as 0x0600 and the
// last one, block 39, as 0x4e00.
std::string hex_address(size_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04zx", address);
  return text;
}

// Channel 6 of one session: sends events and waits for each answer in order.
class BackupChannel {
 public:
  // The callback is in place before the sync, so no answer can arrive unheard. It keeps this, so
  // the object must not be copied or moved once built.
  explicit BackupChannel(Context& ctx) : session_(ctx.intercom()) {
    session_.link().set_rx_callback(kChannel, [this](const hostlink::Frame& f) {
      auto event = keys::decode(f.data);
      if (!event) {
        // Malformed frames are only counted here; next() turns the count into an error in the code
        // that is waiting.
        bad_frames_++;
        return;
      }
      answers_.push_back(*event);
    });
    session_.sync(kDefaultSyncTimeout);
  }

  // data is copied without a size check, so it must fit in Event::data. The callers pass either
  // nothing or exactly one block.
  void send(Cmd cmd, uint32_t address = 0, std::span<const uint8_t> data = {}) {
    Event e;
    e.cmd = static_cast<uint32_t>(cmd);
    e.address = address;
    e.data_size = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), e.data.begin());
    session_.link().send(kChannel, keys::encode(e));
  }

  // The next answer; throws `what` with the reason on a time-out or a malformed frame.
  Event next(const std::string& what) {
    // Returns at once when an answer is already queued, which happens when the device sends blocks
    // faster than they are consumed.
    bool got = session_.run_until([this] { return !answers_.empty() || bad_frames_ > 0; }, kAnswerTimeout);
    // Tested first because the wait also succeeds on a bad frame, when answers_ may be empty. The
    // count is never reset, so after one malformed frame every later call fails too, even with
    // good answers queued.
    if (bad_frames_ > 0) throw std::runtime_error(what + ": the device sent a frame that is not a 524-byte event");
    if (!got) throw std::runtime_error(what + ": no answer from the device");
    Event e = answers_.front();
    answers_.pop_front();
    return e;
  }

  // Expects Ask; otherwise throws naming `what`.
  void expect_ask(const std::string& what) {
    // Consumes exactly one answer, so each command that is acknowledged needs one call to keep the
    // queue in step.
    Event e = next(what);
    if (e.cmd != static_cast<uint32_t>(Cmd::Ask)) throw std::runtime_error(what + ": refused by the device");
  }

  // The whole key area: Ask, then 40 blocks.
  std::vector<uint8_t> read_all() {
    // One request starts the whole copy: after the acknowledgement the blocks are awaited without
    // asking for each.
    send(Cmd::Read);
    expect_ask("read");
    std::vector<uint8_t> image;
    for (size_t block = 0; block < keys::kBlocks; ++block) {
      std::string what = "read of block " + std::to_string(block) + " (" + hex_address(block * keys::kBlockSize) + ")";
      Event e = next(what);
      // Any other command or size in place of a full block ends the copy, so the returned image
      // always consists of complete blocks.
      if (e.cmd != static_cast<uint32_t>(Cmd::Read) || e.data_size != keys::kBlockSize) {
        throw std::runtime_error(what + ": the device stopped the copy");
      }
      image.insert(image.end(), e.data.begin(), e.data.end());
    }
    return image;
  }

 private:
  IntercomSession& session_;
  std::deque<Event> answers_;
  int bad_frames_ = 0;
};

// Writes a complete file or nothing: a private temporary file, renamed at the end.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file sits beside the target, so the rename stays within one file system and
  // replaces an existing file in one step.
  std::string tmp = path + ".partial";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(tmp + ": " + std::strerror(errno));
  // The mode given to open counts only when the file is created; fchmod also narrows a .partial
  // left by an earlier run. The chain stops at the first failure, a short write counts as one, and
  // fsync comes before the rename so the data is on disk before the name points to it.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  // Kept because close and unlink may change errno before the message is built.
  int saved = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error(path + ": " + std::strerror(saved));
  }
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only an exact image is accepted, as keys_restore indexes all blocks without further bounds
  // checks.
  if (bytes.size() != keys::kFlashSize) {
    throw std::runtime_error(path + ": holds " + std::to_string(bytes.size()) + " bytes; a key backup has 20480");
  }
  return bytes;
}

int keys_backup(Context& ctx, const std::string& path) {
  BackupChannel channel(ctx);
  // read_all finishes before write_file starts, so a copy that fails halfway leaves an existing
  // backup file untouched.
  write_file(path, channel.read_all());
  ctx.io.out << "backed up " << keys::kFlashSize << " bytes to " << path << "\n";
  return 0;
}

int keys_restore(Context& ctx, const std::string& path) {
  // The file is read and its size checked before the device is contacted, so a missing or
  // wrong-sized file can never lead to a wipe.
  std::vector<uint8_t> image = read_file(path);
  BackupChannel channel(ctx);
  // Nothing after this point puts the old contents back if a later step throws; the restore then
  // has to be run again from the file.
  channel.send(Cmd::UserDataWipe);
  channel.expect_ask("wipe");
  for (size_t block = 0; block < keys::kBlocks; ++block) {
    size_t at = block * keys::kBlockSize;
    // Block 2 covers bytes 1024 to 1535 of the image and goes to address 1024. The next block is
    // sent only after this one is acknowledged.
    channel.send(Cmd::Write, static_cast<uint32_t>(at), std::span<const uint8_t>(image.data() + at, keys::kBlockSize));
    channel.expect_ask("write of block " + std::to_string(block) + " (" + hex_address(at) + ")");
  }
  // Every acknowledgement has been consumed by now, so the first answer read_all sees belongs to
  // its own request.
  std::vector<uint8_t> back = channel.read_all();
  for (size_t block = 0; block < keys::kBlocks; ++block) {
    size_t at = block * keys::kBlockSize;
    // Compared block by block rather than as a whole, so the error can name the first block that
    // differs.
    if (!std::equal(image.begin() + at, image.begin() + at + keys::kBlockSize, back.begin() + at)) {
      throw std::runtime_error("block " + std::to_string(block) + " (" + hex_address(at) +
                               ") reads back different after the restore");
    }
  }
  ctx.io.out << "restored " << keys::kFlashSize << " bytes from " << path << "\n";
  return 0;
}

int cmd_keys(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 2, 2, "keys backup|restore <file>");
  const std::string& verb = args.positional[0];
  if (verb == "backup") return keys_backup(ctx, args.positional[1]);
  if (verb == "restore") return keys_restore(ctx, args.positional[1]);
  throw UsageError("keys: unknown action '" + verb + "' (backup or restore)");
}

const CommandRegistration kRegistration{
    {"Keys",
     60,
     {
         {"keys",
          "backup|restore <file>",
          "copy the key partitions to a file, or write them back from one",
          "backup <file>   reads the NWP flash's key partitions (20480 bytes) over channel 6\n"
          "                and writes them to <file> (mode 0600), only once the copy is complete.\n"
          "restore <file>  wipes the partitions, writes the 40 blocks of <file> (exactly 20480\n"
          "                bytes), reads them back and compares; a failure names the block.",
          {},
          cmd_keys,
          {"backup", "restore"}},
     }}};

}  // namespace

}  // namespace tovi_host

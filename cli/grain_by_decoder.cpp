/*
 * Builds what apply --grain-by-decoder needs around the encoder. grain_by_decoder_output checks
 * and fills in the output options, and part_grain_seed gives each --frames part a seed of its own.
 * DecoderGrainTable writes the grain table text to a temporary file, registers the file for
 * removal on interrupt and appends its path to the encoder's aom-params. Its destructor unlinks
 * the file and drops that registration.
 */
#include "cli/grain_by_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "cli/grain_request.h"
#include "files/interrupt_cleanup.h"
#include "media/av_library.h"

namespace tavrik {

namespace {

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A folder for the table whose name survives libaom's option syntax
// (key=value pairs split at ':' and '=').
std::string table_folder() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR holding ':', '=', a backslash or a quote would break the aom-params key=value
    // syntax, so such a value, like an unset or empty one, falls back to /tmp.
    if (tmp != nullptr && *tmp != '\0' && std::strpbrk(tmp, ":=\\'\"") == nullptr) return tmp;
    return "/tmp";
}

}  // namespace

uint16_t part_grain_seed(uint16_t seed, int64_t first) {
    // Reducing `first` modulo 65536 before multiplying keeps the product inside 64 bits; for
    // example seed 10 and first 2 give 10 + 6762 = 6772.
    const uint64_t steps = static_cast<uint64_t>(first) % 65536;
    return static_cast<uint16_t>((seed + steps * 3381) % 65536);
}

OutputOptions grain_by_decoder_output(const ApplyOptions& options) {
    OutputOptions out = options.output_options;
    const std::string& codec = out.encoder.codec;
    // An empty codec passes and is set to the table-taking encoder below.
    if (!codec.empty() && codec != kGrainTableEncoders)
        throw UsageError("--grain-by-decoder needs an encoder that takes a film-grain table: " +
                         std::string(kGrainTableEncoders) + " (not " + codec + ")");
    if (options.output == "-" || ends_with(options.output, ".y4m") || out.container == "yuv4mpegpipe")
        throw UsageError("--grain-by-decoder writes AV1: give OUT a .mkv, .mp4 or .webm name");
    out.encoder.codec = kGrainTableEncoders;
    return out;
}

DecoderGrainTable::DecoderGrainTable(const std::array<int32_t, 3>& tracks, const FrameFormat& frames, uint16_t seed,
                                     OutputOptions& output) {
    // The stream's layout and depth: the frames', or what --pix-fmt makes
    // of them, whose chroma the table's averaging must follow.
    FrameFormat format = frames;
    if (!output.pixel_format.empty()) av_library().nearest_layout(output.pixel_format, format);
    check_grain_format(format);
    // One segment from 0 to far past any video's end: the encoder looks
    // the table up by each frame's time.
    const int64_t end = int64_t{1} << 53;
    const std::string text = grain_table_text(tracks, format, 0, end, seed);

    std::string pattern = table_folder() + "/tavrik-grain-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    {
        SignalsHeld held;
        const int fd = mkstemp(name.data());
        if (fd < 0) throw Error("cannot make the film-grain table in " + table_folder() + ": " + std::strerror(errno));
        path_ = name.data();
        interrupt_handle_ = remove_on_interrupt(path_.c_str());
        // Closes, unlinks and unregisters the file before throwing, because the destructor does
        // not run when a constructor throws.
        auto fail = [&](const std::string& what) {
            close(fd);
            unlink(path_.c_str());
            forget_on_interrupt(interrupt_handle_);
            throw Error(what + " the film-grain table " + path_);
        };
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            // A write interrupted before any byte is retried; a zero-byte write counts as failure,
            // so the loop cannot spin forever.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot write");
            done += static_cast<size_t>(n);
        }
        if (fsync(fd) != 0) fail("cannot write");
        // Handled apart from `fail`, which would close the descriptor a second time.
        if (close(fd) != 0) {
            unlink(path_.c_str());
            forget_on_interrupt(interrupt_handle_);
            throw Error("cannot write the film-grain table " + path_);
        }
    }

    // Joined to whatever aom-params the user gave.
    auto& options = output.encoder.options;
    // Only the first aom-params entry is extended, for example "cpu-used=4" becomes
    // "cpu-used=4:film-grain-table=PATH"; with none, a new entry is added.
    for (auto& [key, value] : options)
        if (key == "aom-params") {
            value += (value.empty() ? "" : ":") + std::string("film-grain-table=") + path_;
            return;
        }
    options.emplace_back("aom-params", "film-grain-table=" + path_);
}

DecoderGrainTable::~DecoderGrainTable() {
    if (path_.empty()) return;
    SignalsHeld held;
    unlink(path_.c_str());
    // A negative handle means no removal-on-interrupt registration is held.
    if (interrupt_handle_ >= 0) forget_on_interrupt(interrupt_handle_);
}

}  // namespace tavrik

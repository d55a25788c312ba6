// WAV files: any PCM or 32-bit float file read, as it comes, into samples of
// the first channel; 16-bit mono written. The parser takes the file in
// pieces of any size and says how much it wants next, so that a recording of
// any length is read in blocks of bounded size.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "softtu/softtu.h"

namespace {

// Turns the bytes of a WAV file into float samples of its first channel, and writes float samples
// out as 16-bit mono. Reading is a state machine: each piece of input moves a WavIn from the RIFF
// header through the chunks to the sample data, with bytes of an unfinished item waiting in its
// held buffer. The file functions drive it by asking how many bytes it wants next, reading no more
// than that, and handing them over. Writing puts down a header with a zero length, appends samples
// while counting frames, and rewrites the header on closing.
enum State { kRiff, kChunk, kFmt, kSkip, kData, kDone };

constexpr size_t kRiffBytes = 12;   // "RIFF", its size, "WAVE"
constexpr size_t kChunkBytes = 8;   // the id and size of a chunk
constexpr uint32_t kFmtMax = 1024;  // a larger "fmt " chunk is not one we read
constexpr size_t kReadBytes = 65536;

uint32_t le32(const unsigned char* p) {
    // The top byte is widened to unsigned before the shift, because as an int a value of 128 or
    // more would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

float sample_at(const unsigned char* p, const WavIn& f) {
    switch (f.bits) {
        case 8:
            // 8-bit samples are unsigned with silence at 128, so 0 gives -1.0 and 255 gives
            // 127/128.
            return (p[0] - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(le16(p)) / 32768.0f;
        case 24:
            // The three bytes go into the upper 24 bits of the word, so that the sample's sign bit
            // becomes the word's. Bytes 00 00 40 make 0x40000000, which divided by 2^31 is 0.5.
            return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                           static_cast<uint32_t>(p[1]) << 16 |
                                                           static_cast<uint32_t>(p[2]) << 24)) /
                   2147483648.0f;
        default:
            if (f.tag == 3) {
                uint32_t bits = le32(p);
                float v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            return static_cast<float>(static_cast<int32_t>(le32(p))) / 2147483648.0f;
    }
}

bool format_ok(const WavIn& f) {
    if (f.channels == 0 || f.rate == 0) return false;
    if (f.tag == 3) return f.bits == 32;
    return (f.tag == 1 || f.tag == 0xFFFE) &&
           (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
}

// Moves bytes into w.held until it holds `want`; true once it does.
bool hold(WavIn& w, const char*& p, size_t& n, size_t want) {
    // The held bytes must not exceed `want`, or this unsigned subtraction wraps. States clear
    // w.held before handing over to the next one for that reason.
    size_t take = std::min(n, want - w.held.size());
    w.held.append(p, take);
    p += take;
    n -= take;
    return w.held.size() == want;
}

// The id and size of a chunk: its body is parsed, skipped or the samples.
bool chunk_begins(WavIn& w, std::string& error) {
    uint32_t size = le32(bytes_of(w.held) + 4);
    bool data = w.held.compare(0, 4, "data") == 0;
    bool fmt = w.held.compare(0, 4, "fmt ") == 0 && size >= 16 && size <= kFmtMax;
    w.held.clear();
    // The format has to be known before the samples start. A format that passes also has a frame
    // size above zero, which the frame loop in samples_take needs in order to advance.
    if (data && !format_ok(w)) {
        error = "unsupported WAV format (PCM 8/16/24/32 bit or 32-bit float only)";
        return false;
    }
    // Chunks are padded to an even length, so a body of 17 bytes takes up 18. The data chunk keeps
    // its bare size, since a pad byte must not be taken for sample data and nothing after it is
    // parsed.
    w.left = data ? size : size + (size & 1);
    w.state = data ? (size > 0 ? kData : kDone) : fmt ? kFmt : kSkip;
    return true;
}

// Needs at least 16 held bytes, which chunk_begins ensures by the size it accepts. Anything beyond
// them, extension or padding, is dropped with the buffer.
void fmt_read(WavIn& w) {
    const unsigned char* d = bytes_of(w.held);
    w.tag = le16(d);
    w.channels = le16(d + 2);
    w.rate = le32(d + 4);
    w.bits = le16(d + 14);
    w.held.clear();
    w.state = kChunk;
}

// Sample bytes: whole frames become samples, a frame cut off between two
// pieces waits in w.held.
void samples_take(WavIn& w, const char*& p, size_t& n, std::vector<float>& samples) {
    size_t frame = wav_in_frame_bytes(w);
    // Bytes past the end of the data chunk stay with the caller and never become samples.
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, w.left));
    const char* end = p + take;
    w.left -= take;
    n -= take;
    if (!w.held.empty()) {
        // Completes the frame left from the piece before. With 4-byte frames, 3 bytes held and 5
        // arriving, 1 byte finishes the held frame and the other 4 make a second one.
        size_t more = std::min(frame - w.held.size(), take);
        w.held.append(p, more);
        p += more;
        // The piece was too short to finish the frame, so all of it went into w.held and p already
        // stands at its end.
        if (w.held.size() < frame) return;
        samples.push_back(sample_at(bytes_of(w.held), w));
        w.held.clear();
    }
    // One sample is taken per frame, from its start; stepping by the whole frame passes over the
    // other channels.
    for (; static_cast<size_t>(end - p) >= frame; p += frame)
        samples.push_back(sample_at(reinterpret_cast<const unsigned char*>(p), w));
    w.held.assign(p, end);
    p = end;
    if (w.left == 0) w.state = kDone;
}

}  // namespace

bool wav_in_take(WavIn& w, const char* p, size_t n, std::vector<float>& samples,
                 std::string& error) {
    while (n > 0) {
        switch (w.state) {
            case kRiff:
                // An incomplete hold has used up all the input, so the loop ends here and the next
                // call carries on.
                if (!hold(w, p, n, kRiffBytes)) break;
                if (w.held.compare(0, 4, "RIFF") != 0 || w.held.compare(8, 4, "WAVE") != 0) {
                    error = "not a WAV file";
                    return false;
                }
                w.held.clear();
                w.state = kChunk;
                break;
            case kChunk:
                if (hold(w, p, n, kChunkBytes) && !chunk_begins(w, error)) return false;
                break;
            case kFmt:
                if (hold(w, p, n, static_cast<size_t>(w.left))) fmt_read(w);
                break;
            case kSkip: {
                size_t skip = static_cast<size_t>(std::min<uint64_t>(n, w.left));
                p += skip;
                n -= skip;
                w.left -= skip;
                if (w.left == 0) w.state = kChunk;
                break;
            }
            case kData:
                samples_take(w, p, n, samples);
                break;
            default:
                return true;  // what follows the samples is not needed
        }
    }
    return true;
}

bool wav_in_ready(const WavIn& w) {
    // Relies on kData and kDone being the last two states of the enum. An empty data chunk goes
    // straight to kDone and counts as ready too.
    return w.state >= kData;
}

// The count never reaches beyond the current header, chunk or data. A caller reading no more than
// this therefore stops exactly at the first sample byte when the headers are done.
uint64_t wav_in_need(const WavIn& w) {
    switch (w.state) {
        case kRiff:
            return kRiffBytes - w.held.size();
        case kChunk:
            return kChunkBytes - w.held.size();
        case kFmt:
            return w.left - w.held.size();
        case kSkip:
        case kData:
            return w.left;
        default:
            return 0;
    }
}

size_t wav_in_frame_bytes(const WavIn& w) {
    return static_cast<size_t>(w.channels) * w.bits / 8;
}

// Input that stops partway through the samples is accepted; only a stop before the data chunk is
// an error.
bool wav_in_end(const WavIn& w, std::string& error) {
    if (wav_in_ready(w)) return true;
    error = w.state == kRiff ? "not a WAV file" : "WAV file without data";
    return false;
}

bool wav_rate_ok(double rate, std::string& error) {
    // Both limits are allowed, and a NaN fails the comparisons and is refused.
    if (rate >= kTuMinRate && rate <= kTuMaxRate) return true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "a sample rate of %.0f Hz; the software TU takes %.0f to %.0f samples a second",
                  rate, kTuMinRate, kTuMaxRate);
    error = line;
    return false;
}

namespace {

// Reads what the parser wants next, at most `most` bytes; `ended` when the
// file has no more. False on a read error.
bool fetch(WavFile& w, uint64_t most, std::vector<float>& samples, bool& ended,
           std::string& error) {
    char buf[kReadBytes];
    size_t want = static_cast<size_t>(std::min<uint64_t>({wav_in_need(w.in), most, sizeof buf}));
    size_t n = std::fread(buf, 1, want, w.f);
    if (std::ferror(w.f)) {
        error = w.path + ": " + std::strerror(errno);
        return false;
    }
    ended = n == 0;
    if (!wav_in_take(w.in, buf, n, samples, error)) {
        error = w.path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

bool wav_file_open(WavFile& w, const std::string& path, std::string& error) {
    w = WavFile{};
    w.path = path;
    w.f = std::fopen(path.c_str(), "rb");
    if (!w.f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Stays empty: each read ends at a header boundary at the latest, so the loop stops before any
    // sample byte is fetched.
    std::vector<float> none;
    bool ended = false;
    while (!wav_in_ready(w.in)) {
        bool ok = fetch(w, UINT64_MAX, none, ended, error);
        if (ok && ended && !wav_in_end(w.in, error)) {
            error = path + ": " + error;
            ok = false;
        }
        if (!ok) {
            wav_file_close(w);
            return false;
        }
    }
    return true;
}

// Appends up to `frames` samples to what the vector already holds. Success with fewer, or none,
// means the data has ended.
bool wav_file_read(WavFile& w, size_t frames, std::vector<float>& samples, std::string& error) {
    size_t frame = wav_in_frame_bytes(w.in);
    size_t goal = samples.size() + frames;
    bool ended = false;
    while (!ended && samples.size() < goal && wav_in_need(w.in) > 0) {
        // Bytes already held count towards the next frame: 100 frames of 4 bytes with 3 held ask
        // for 397. One fetch is limited to its buffer, so it may end inside a frame.
        uint64_t most = (goal - samples.size()) * frame - w.in.held.size();
        if (!fetch(w, most, samples, ended, error)) return false;
    }
    return true;
}

void wav_file_close(WavFile& w) {
    if (w.f) std::fclose(w.f);
    w.f = nullptr;
}

bool wav_read(const std::string& path, std::vector<float>& samples, double& rate,
              std::string& error) {
    WavFile w;
    if (!wav_file_open(w, path, error)) return false;
    rate = w.in.rate;
    bool ok = true;
    while (ok && wav_in_need(w.in) > 0) {
        size_t before = samples.size();
        ok = wav_file_read(w, kReadBytes, samples, error);
        // A file shorter than its data chunk claims would leave the need above zero for good; a
        // read that adds nothing ends the loop.
        if (samples.size() == before) break;
    }
    wav_file_close(w);
    return ok;
}

std::string wav_header(double rate, uint32_t frames) {
    std::string h = "RIFF";
    // The RIFF size leaves out its own 8 bytes of the 44-byte header, hence 36. For 1000 frames
    // the two sizes are 2036 and 2000.
    put32(h, 36 + frames * 2);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, 1);
    put32(h, static_cast<uint32_t>(rate));
    put32(h, static_cast<uint32_t>(rate) * 2);
    put16(h, 2);
    put16(h, 16);
    h += "data";
    put32(h, frames * 2);
    return h;
}

void wav_pcm16(const float* x, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        // Clamping first keeps the rounded value within 16 bits. The scale is symmetric: 1.0 gives
        // 32767, -1.0 gives -32767, and 0.5 gives 16384.
        float v = std::max(-1.0f, std::min(1.0f, x[i]));
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
    }
}

namespace {

bool out_failed(WavOut& w, std::string& error) {
    // The message is built before fclose, which may change errno. The file may also be null here,
    // when opening it was what failed.
    error = w.path + ": " + std::strerror(errno);
    if (w.f) std::fclose(w.f);
    w.f = nullptr;
    return false;
}

}  // namespace

bool wav_out_open(WavOut& w, const std::string& path, double rate, std::string& error) {
    w = WavOut{};
    w.path = path;
    w.rate = rate;
    w.f = std::fopen(path.c_str(), "wb");
    // The length is not known yet, so the header claims zero frames until wav_out_close replaces
    // it.
    std::string header = wav_header(rate, 0);
    if (!w.f || std::fwrite(header.data(), 1, header.size(), w.f) != header.size())
        return out_failed(w, error);
    return true;
}

bool wav_out_write(WavOut& w, const float* x, size_t n, std::string& error) {
    // Comparing with the room left, rather than adding n to the count, cannot overflow.
    if (n > kWavMaxFrames - w.frames) {
        error = w.path + ": more than a WAV file holds (4 GB)";
        std::fclose(w.f);
        w.f = nullptr;
        return false;
    }
    std::string pcm;
    wav_pcm16(x, n, pcm);
    if (std::fwrite(pcm.data(), 1, pcm.size(), w.f) != pcm.size()) return out_failed(w, error);
    w.frames += static_cast<uint32_t>(n);
    return true;
}

bool wav_out_close(WavOut& w, std::string& error) {
    std::string header = wav_header(w.rate, w.frames);
    // The new header has the same length as the first, so it covers that one exactly and leaves
    // the samples untouched.
    if (std::fseek(w.f, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), w.f) != header.size())
        return out_failed(w, error);
    FILE* f = w.f;
    // Cleared before closing, so that out_failed does not close the same file a second time.
    // Buffered data may be written only by fclose, so its result decides success too.
    w.f = nullptr;
    if (std::fclose(f) != 0) return out_failed(w, error);
    return true;
}

bool wav_write(const std::string& path, const std::vector<float>& samples, double rate,
               std::string& error) {
    WavOut w;
    return wav_out_open(w, path, rate, error) &&
           wav_out_write(w, samples.data(), samples.size(), error) && wav_out_close(w, error);
}

// WAV files: any PCM or 32-bit float file read into samples of the first
// channel; 16-bit mono written.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "softtu/softtu.h"

namespace {

// The top byte is cast before its shift, because a promoted int shifted by 24 could run into the
// sign bit.
uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Shifting the value rather than copying its memory puts the low byte first whatever the host's
// byte order.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

struct Format {
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
};

// Reads one sample at p and scales it by its full range. The default case relies on format_ok
// having let only 32-bit samples through to it.
float sample_at(const unsigned char* p, const Format& f) {
    switch (f.bits) {
        case 8:
            // 8-bit samples are unsigned with silence at 128, so 0 gives -1 and 255 gives about
            // 0.992.
            return (p[0] - 128) / 128.0f;
        case 16:
            // The signed cast restores the sign: 0xFFFF becomes -1, not 65535.
            return static_cast<int16_t>(le16(p)) / 32768.0f;
        case 24:
            // The three bytes go into the top of a 32-bit word so that their sign bit lands in bit
            // 31. FF FF FF becomes -256, and over 2147483648 that is -1/8388608.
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

bool format_ok(const Format& f) {
    // With no channels the frame size in decode would be 0 and its sample loop would never
    // advance.
    if (f.channels == 0 || f.rate == 0) return false;
    if (f.tag == 3) return f.bits == 32;
    return (f.tag == 1 || f.tag == 0xFFFE) &&
           (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
}

bool decode(const std::string& b, std::vector<float>& samples, double& rate, std::string& error) {
    auto* d = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        error = "not a WAV file";
        return false;
    }
    Format f;
    // Walks the chunks, each an id, a 32-bit size and a body. The condition keeps the 8 header
    // bytes inside the buffer and the subtraction for avail from wrapping.
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = le32(d + at + 4);
        size_t body = at + 8;
        // A chunk that claims more than the file holds is cut to the bytes present, so a truncated
        // recording still yields its samples.
        size_t avail = std::min<size_t>(size, b.size() - body);
        if (b.compare(at, 4, "fmt ") == 0 && avail >= 16) {
            f.tag = le16(d + body);
            f.channels = le16(d + body + 2);
            f.rate = le32(d + body + 4);
            f.bits = le16(d + body + 14);
        } else if (b.compare(at, 4, "data") == 0) {
            // A data chunk met before any usable format chunk fails here too, since f still holds
            // zeros.
            if (!format_ok(f)) {
                error = "unsupported WAV format (PCM 8/16/24/32 bit or 32-bit float only)";
                return false;
            }
            size_t frame = static_cast<size_t>(f.channels) * f.bits / 8;
            // Steps by whole frames but decodes only the first channel. 16-bit stereo has a frame
            // of 4, so 10 bytes give 2 samples and the odd 2 are dropped.
            for (size_t i = 0; i + frame <= avail; i += frame)
                samples.push_back(sample_at(d + body + i, f));
            rate = f.rate;
            return true;
        }
        // Chunk bodies are padded to an even length: a body at 20 of size 5 puts the next chunk at
        // 26.
        at = body + size + (size & 1);
    }
    error = "WAV file without data";
    return false;
}

}  // namespace

bool wav_read(const std::string& path, std::vector<float>& samples, double& rate,
              std::string& error) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) bytes.append(buf, n);
    if (!decode(bytes, samples, rate, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string wav_header(double rate, uint32_t frames) {
    std::string h = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes plus the
    // data: 960 frames give 1956.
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
        // Clamping comes before the scaling, as a louder sample would not fit 16 bits. Full scale
        // becomes 32767 or -32767, and 0.5 rounds to 16384.
        float v = std::max(-1.0f, std::min(1.0f, x[i]));
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
    }
}

bool wav_write(const std::string& path, const std::vector<float>& samples, double rate,
               std::string& error) {
    std::string bytes = wav_header(rate, static_cast<uint32_t>(samples.size()));
    wav_pcm16(samples.data(), samples.size(), bytes);
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    // The flush brings out errors of buffered data here, because the result of the closing fclose
    // is not looked at.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
        std::fflush(f.get()) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

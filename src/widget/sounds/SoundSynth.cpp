// Writes the program's wave files, one per sound and volume level
// ("<name>_<Low|Medium|High>.wav", 16-bit mono PCM at 22050 Hz), into the
// folder given. The build runs it and compiles the files in as resources, so
// the sounds are made here from tones rather than kept as recordings.
//
//   kivo-sound-synth OUTPUT_FOLDER

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 22050;
constexpr double pi = 3.14159265358979323846;

using Samples = std::vector<double>;

// A tone from `start` seconds on, `length` long, decaying exponentially at
// `decay` per second after a 5 ms attack; `frequencyAt` gives the pitch over
// the tone's own time, so sweeps and vibrato are one function.
void addTone(Samples& out, double start, double length, double decay, double amplitude,
             const std::function<double(double)>& frequencyAt)
{
    const auto first = static_cast<size_t>(start * sampleRate);
    const auto count = static_cast<size_t>(length * sampleRate);
    if (out.size() < first + count)
        out.resize(first + count, 0.0);
    double phase = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double attack = std::min(1.0, t / 0.005);
        // The last 10 ms fade to zero so no tone ends in a click.
        const double release = std::min(1.0, (length - t) / 0.010);
        phase += 2.0 * pi * frequencyAt(t) / sampleRate;
        out[first + i] += amplitude * attack * release * std::exp(-decay * t) * std::sin(phase);
    }
}

void addNote(Samples& out, double start, double length, double decay, double amplitude, double frequency)
{
    addTone(out, start, length, decay, amplitude, [frequency](double) { return frequency; });
}

// A bell-like note: the fundamental with two quieter, faster decaying partials.
void addBell(Samples& out, double start, double length, double frequency)
{
    addNote(out, start, length, 5.0, 0.6, frequency);
    addNote(out, start, length, 9.0, 0.25, frequency * 2.0);
    addNote(out, start, length, 14.0, 0.12, frequency * 3.01);
}

// A short knock: a dull, fast decaying note with a burst of noise on top.
void addKnock(Samples& out, double start, double frequency, unsigned seed)
{
    addNote(out, start, 0.12, 35.0, 0.8, frequency);
    addNote(out, start, 0.06, 60.0, 0.3, frequency * 2.7);
    const auto first = static_cast<size_t>(start * sampleRate);
    const auto count = static_cast<size_t>(0.015 * sampleRate);
    if (out.size() < first + count)
        out.resize(first + count, 0.0);
    unsigned state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u; // a fixed sequence: the files are the same every build
        const double noise = static_cast<double>((state >> 16) & 0x7fff) / 16384.0 - 1.0;
        out[first + i] += 0.3 * noise * (1.0 - static_cast<double>(i) / count);
    }
}

struct Sound
{
    const char* name;
    std::function<void(Samples&)> make;
};

const std::vector<Sound>& sounds()
{
    static const std::vector<Sound> list = {
        {"Acknowledgement",
         [](Samples& s) {
             addBell(s, 0.00, 0.25, 1046.5);
             addBell(s, 0.12, 0.35, 1318.5);
         }},
        {"kivoChime",
         [](Samples& s) {
             addBell(s, 0.00, 0.45, 659.3);
             addBell(s, 0.12, 0.45, 784.0);
             addBell(s, 0.24, 0.60, 1046.5);
         }},
        {"Send",
         [](Samples& s) {
             addTone(s, 0.0, 0.16, 12.0, 0.8, [](double t) { return 600.0 + 6000.0 * t; });
         }},
        {"Urgent",
         [](Samples& s) {
             for (int i = 0; i < 3; ++i) {
                 addNote(s, i * 0.24, 0.11, 2.0, 0.8, 880.0);
                 addNote(s, i * 0.24 + 0.12, 0.11, 2.0, 0.8, 1174.7);
             }
         }},
        {"VoiceMail",
         [](Samples& s) {
             addNote(s, 0.00, 0.22, 4.0, 0.8, 523.3);
             addNote(s, 0.25, 0.30, 4.0, 0.8, 392.0);
         }},
        {"Pager",
         [](Samples& s) {
             for (int i = 0; i < 3; ++i) {
                 addNote(s, i * 0.14, 0.08, 0.0, 0.6, 2000.0);
                 addNote(s, i * 0.14, 0.08, 0.0, 0.2, 6000.0);
             }
         }},
        {"Bamboo",
         [](Samples& s) {
             addKnock(s, 0.00, 392.0, 7u);
             addKnock(s, 0.10, 523.3, 11u);
         }},
        {"Chopsticks",
         [](Samples& s) {
             addKnock(s, 0.00, 1800.0, 3u);
             addKnock(s, 0.07, 2200.0, 5u);
         }},
        {"Droplet",
         [](Samples& s) {
             addTone(s, 0.0, 0.20, 14.0, 0.9, [](double t) { return 1400.0 * std::exp(-6.0 * t) + 300.0; });
         }},
        {"Star",
         [](Samples& s) {
             const double notes[] = {1568.0, 2093.0, 2637.0, 3136.0};
             for (int i = 0; i < 4; ++i)
                 addBell(s, i * 0.06, 0.30, notes[i]);
         }},
        {"Zing",
         [](Samples& s) {
             addTone(s, 0.0, 0.30, 6.0, 0.8,
                     [](double t) { return 500.0 + 3000.0 * t + 40.0 * std::sin(2.0 * pi * 30.0 * t); });
         }},
    };
    return list;
}

struct Level
{
    const char* text;
    double gain;
};

void put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// The samples scaled so the loudest peak is `gain` of full scale.
std::string wave(const Samples& samples, double gain)
{
    double peak = 0.0;
    for (double v : samples)
        peak = std::max(peak, std::fabs(v));
    const double scale = peak > 0.0 ? gain / peak : 0.0;

    std::string data;
    for (double v : samples)
        put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * scale * 32767.0))));

    std::string out = "RIFF";
    put32(out, static_cast<uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, sampleRate);
    put32(out, sampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const Level levels[] = {{"Low", 0.25}, {"Medium", 0.5}, {"High", 0.9}};
    for (const Sound& sound : sounds()) {
        Samples samples;
        sound.make(samples);
        for (const Level& level : levels) {
            const std::string path = folder + "/" + sound.name + "_" + level.text + ".wav";
            const std::string bytes = wave(samples, level.gain);
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
                std::fprintf(stderr, "kivo-sound-synth: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

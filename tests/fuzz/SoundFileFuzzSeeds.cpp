// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the sound-file fuzz target into the folder given:
// small WAV files of every depth with the chunks the reader knows, a few
// corrupt ones, and embedded sample blocks.
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"


using namespace testsupport;

int main (int argc, char** argv)
{
    testsupport::SeedCorpus corpus;
    if (! corpus.open (argc, argv))
        return 2;
    auto seed = [&] (const std::vector<uint8_t>& bytes) {
        corpus.add (bytes);
    };

    // The plainest file: mono 16-bit with a 64-frame ramp.
    seed (simpleWav (wavFormat (1, 16), rampSamples (64, 1)).bytes());

    WavFile eight = simpleWav (wavFormat (2, 8, 22050), sineSamples (40, 2, 1000.0, 22050.0, 0.8, 8));
    // Inserted at index 1, the inst chunk sits right after the first chunk, ahead of the rest.
    eight.chunks.insert (eight.chunks.begin() + 1, instChunk (62));
    eight.chunks.push_back (smplChunk (62, { { 4, 30 } }));
    seed (eight.bytes());

    WavFormat wide = wavFormat (2, 24, 96000);
    // An 18-byte format chunk, the size that carries the extra-size field.
    wide.chunkSize = 18;
    WavFile deep = simpleWav (wide, sineSamples (30, 2, 440.0, 96000.0, 0.9, 24));
    deep.chunks.insert (deep.chunks.begin() + 1, cueChunk ({ 0, 10 }));
    // Inserted after the cue chunk at the same index, the smpl chunk ends up before it.
    deep.chunks.insert (deep.chunks.begin() + 1, smplChunk (48, { { 2, 20 }, { 5, 25 } }));
    seed (deep.bytes());

    WavFile full = simpleWav (wavFormat (1, 32), constantSamples (16, 1, -123456789));
    full.chunks.insert (full.chunks.begin() + 1, rawChunk ("LIST", { 'I', 'N', 'F', 'O', 'x' }));
    seed (full.bytes());

    WavFile beyond = simpleWav (wavFormat (2, 16), rampSamples (20, 2));
    // The data and RIFF sizes claim far more than the file holds.
    beyond.find ("data")->declaredSize = 0xffffffffu;
    beyond.riffSize = 0xffffffffu;
    seed (beyond.bytes());

    WavFile late = simpleWav (wavFormat (1, 16), rampSamples (8, 1));
    // The first two chunks trade places, so the reader meets them out of their usual order.
    std::swap (late.chunks[0], late.chunks[1]);
    seed (late.bytes());

    EmbeddedBlock shorts;
    for (int i = 0; i < 32; ++i)
        shorts.shorts.push_back (static_cast<int16_t> (i * 1000 - 16000));
    seed (shorts.bytes());

    EmbeddedBlock floats;
    // Float samples, including 1.5 beyond full scale and a value near zero.
    floats.bytesPerSample = 4;
    floats.numChannels = 1;
    floats.floats = { 0.0f, 0.5f, -1.0f, 1.5f, -0.25f, 1e-7f };
    seed (floats.bytes());
    return 0;
}

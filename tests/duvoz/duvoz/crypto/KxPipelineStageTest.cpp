#include "duvoz/duvoz/crypto/KxPipelineStage.h"
#include "duvoz/duvoz/crypto/KxMessageDigest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using kx::MessageDigest;
using kx::PipelineStage;

namespace {

// Pieces of distinct content, each written into one of two buffers that are
// reused as soon as waitFor allows: a buffer refilled too early changes the
// digest, pieces taken out of order too.
TEST(KxPipelineStage, PiecesInReusedBuffersAreWorkedOnWholeAndInOrder)
{
    constexpr std::size_t PieceSize = 256 * 1024;
    constexpr int Pieces = 24;
    std::string whole;
    for (int i = 0; i < Pieces; ++i)
        whole += std::string(PieceSize - static_cast<std::size_t>(i), static_cast<char>('a' + i));
    const std::string expected = MessageDigest::hexDigest("md5", whole.data(), whole.size());
    ASSERT_EQ(expected.size(), 32u);

    for (const bool onOwnThread : {false, true}) {
        MessageDigest digest("md5");
        std::array<std::vector<unsigned char>, 2> buffers{std::vector<unsigned char>(PieceSize),
                                                          std::vector<unsigned char>(PieceSize)};
        std::array<PipelineStage::Ticket, 2> tickets{};
        PipelineStage stage(
            [&digest](unsigned char* data, std::size_t size) {
                digest.update(data, size);
                return true;
            },
            onOwnThread);
        std::size_t offset = 0;
        for (int i = 0; i < Pieces; ++i) {
            const std::size_t size = PieceSize - static_cast<std::size_t>(i);
            const std::size_t slot = static_cast<std::size_t>(i % 2);
            stage.waitFor(tickets[slot]);
            whole.copy(reinterpret_cast<char*>(buffers[slot].data()), size, offset);
            tickets[slot] = stage.add(buffers[slot].data(), size);
            offset += size;
        }
        EXPECT_TRUE(stage.finish()) << onOwnThread;
        EXPECT_EQ(digest.hexDigest(), expected) << onOwnThread;
    }
}

// A write that fails: the pieces after it are not worked on, and the stage says so.
TEST(KxPipelineStage, AFailedPieceStopsTheWork)
{
    unsigned char bytes[3] = {1, 2, 3};
    for (const bool onOwnThread : {false, true}) {
        std::vector<std::size_t> worked;
        PipelineStage stage(
            [&worked](unsigned char*, std::size_t size) {
                worked.push_back(size);
                return size != 2;
            },
            onOwnThread);
        stage.add(bytes, 1);
        stage.waitFor(stage.add(bytes, 2));
        EXPECT_TRUE(stage.failed()) << onOwnThread;
        stage.add(bytes, 3);
        EXPECT_FALSE(stage.finish()) << onOwnThread;
        EXPECT_EQ(worked, (std::vector<std::size_t>{1, 2})) << onOwnThread;
    }
}

// A run that ends early leaves pieces never begun: the stage still stops cleanly.
TEST(KxPipelineStage, EndedWithPiecesPendingItStops)
{
    std::vector<unsigned char> piece(1024 * 1024, 'x');
    for (int run = 0; run < 20; ++run) {
        MessageDigest digest("md5");
        PipelineStage stage(
            [&digest](unsigned char* data, std::size_t size) {
                digest.update(data, size);
                return true;
            },
            true);
        for (int i = 0; i < 8; ++i)
            stage.add(piece.data(), piece.size());
    }
}

} // namespace

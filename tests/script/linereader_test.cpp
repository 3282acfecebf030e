/*
 * These tests cover script::LineReader, which hands its input out as LinePiece values of at most
 * kLinePiece bytes, each flagged as starting and/or ending a line. ReadAll drains a reader over an
 * in-memory buffer with a chosen read size and checks each piece's flags and length as it goes. It
 * gathers the joined text, the per-line texts and the longest piece. The tests vary the read size
 * so that read boundaries fall inside CR LF pairs and the byte-order mark, and they check
 * long-line cutting, UTF-16 and NUL refusal, empty input and open failures.
 */
#include "scrivane/script/linereader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scrivane;

namespace {

using namespace std::string_literals;

struct ReadResult {
    int result;  // 0 at the end, -1 on failure
    std::string text;
    std::vector<std::string> lines;  // pieces joined per line
    size_t longestPiece = 0;
};

ReadResult ReadAll(const std::string& bytes, size_t readSize) {
    script::LineReader reader(readSize);
    ReadResult out{};
    if (reader.openMemory(bytes.data(), bytes.size()) != 0) return {-1, "", {}};
    script::LinePiece piece;
    // The first piece must start a line, and each later piece starts a line exactly when the piece
    // before it ended one.
    bool expectStart = true;
    while ((out.result = reader.next(piece)) > 0) {
        EXPECT_EQ(piece.lineStart, expectStart);
        EXPECT_GE(piece.length, 1u);
        EXPECT_LE(piece.length, script::kLinePiece);
        // A piece ends at its line end or at the piece limit.
        if (!piece.lineEnd) {
            EXPECT_EQ(piece.length, script::kLinePiece);
        }
        const std::string text(piece.text, piece.length);
        // A new entry opens only at a line start, so continuation pieces are appended to the line
        // they belong to.
        if (piece.lineStart) out.lines.emplace_back();
        out.lines.back() += text;
        out.text += text;
        if (piece.length > out.longestPiece) out.longestPiece = piece.length;
        expectStart = piece.lineEnd;
    }
    // The input ends a line: the last piece says so.
    EXPECT_TRUE(out.text.empty() || expectStart);
    return out;
}

// Reads of every small size put read boundaries between CR and LF, inside the
// byte-order mark, and everywhere else.
TEST(LineReader, TranslatesCrLfAcrossReadBoundaries) {
    const std::string input = "a\r\nbb\r\r\n\r\n\rc\r\n\r";
    // Sizes 1, 2 and 3 split the input between almost every CR and its LF, while 1 << 20 reads it
    // all at once.
    for (size_t readSize : {1, 2, 3, 5, 7, 64, 1 << 20}) {
        SCOPED_TRACE(readSize);
        const ReadResult got = ReadAll(input, readSize);
        EXPECT_EQ(got.result, 0);
        // Only a CR directly followed by LF is dropped: "\r\r\n" becomes "\r\n", and a lone or
        // trailing CR stays as text.
        EXPECT_EQ(got.text, "a\nbb\r\n\n\rc\n\r");
        EXPECT_EQ(got.lines, (std::vector<std::string>{"a\n", "bb\r\n", "\n", "\rc\n", "\r"}));
    }
}

TEST(LineReader, CutsLongLinesIntoPieces) {
    const std::string line = std::string(10000, 'x') + "\n";
    for (size_t readSize : {1000, 8191, 1 << 20}) {
        script::LineReader reader(readSize);
        ASSERT_EQ(reader.openMemory(line.data(), line.size()), 0);
        script::LinePiece piece;
        ASSERT_EQ(reader.next(piece), 1);
        // The input is 10001 bytes, and the first piece holds the full limit of 8191 whatever the
        // read size, so the second holds 10001 - 8191 = 1810.
        EXPECT_EQ(piece.length, 8191u);
        EXPECT_TRUE(piece.lineStart);
        EXPECT_FALSE(piece.lineEnd);
        ASSERT_EQ(reader.next(piece), 1);
        EXPECT_EQ(piece.length, 1810u);  // the other 1809 characters and the line end
        EXPECT_FALSE(piece.lineStart);
        EXPECT_TRUE(piece.lineEnd);
        EXPECT_EQ(reader.next(piece), 0);
        // The count is of lines, not pieces: two pieces of one line give 1.
        EXPECT_EQ(reader.lineNumber(), 1);
    }
}

// A last line without line end that fills its pieces exactly still ends.
TEST(LineReader, LastPieceAtTheEndOfTheInputEndsItsLine) {
    // Lengths just under, at, just over and at twice the limit make the last piece end exactly at
    // the input's end, or not.
    for (size_t length : {script::kLinePiece - 1, script::kLinePiece, script::kLinePiece + 1, 2 * script::kLinePiece}) {
        for (size_t readSize : {size_t{1000}, script::kLinePiece, size_t{1} << 20}) {
            SCOPED_TRACE(length);
            const std::string line(length, 'x');
            const ReadResult got = ReadAll(line, readSize);
            EXPECT_EQ(got.lines, std::vector<std::string>{line});
        }
    }
}

TEST(LineReader, CrLfSplitByThePieceLimitStillReadsAsLf) {
    // The CR is byte 8191, so the piece limit falls between CR and LF, yet the line still reads as
    // 8190 x's and one LF.
    const std::string input = std::string(8190, 'x') + "\r\nnext";
    const ReadResult got = ReadAll(input, 4096);
    EXPECT_EQ(got.lines, (std::vector<std::string>{std::string(8190, 'x') + "\n", "next"}));
}

// The mark does not shorten the first piece of a long first line.
TEST(LineReader, FirstPieceAfterAByteOrderMarkIsWhole) {
    const std::string line = std::string(9000, 'x') + "\n";
    const ReadResult got = ReadAll("\xEF\xBB\xBF" + line, 1 << 20);
    EXPECT_EQ(got.lines, std::vector<std::string>{line});
    // A longest piece of kLinePiece shows that the three mark bytes are not counted against the
    // first piece.
    EXPECT_EQ(got.longestPiece, script::kLinePiece);
}

TEST(LineReader, ByteOrderMarks) {
    for (size_t readSize : {1, 1 << 20}) {
        EXPECT_EQ(ReadAll("\xEF\xBB\xBFgo\n", readSize).text, "go\n");
        EXPECT_EQ(ReadAll("\xEF\xBB", readSize).text, "\xEF\xBB");  // too short to be a mark
        EXPECT_EQ(ReadAll("x\xEF\xBB\xBF", readSize).text, "x\xEF\xBB\xBF");
        // A UTF-16 mark in either byte order fails the first next() with Failure::Utf16, even with
        // nothing after it.
        for (const std::string& wide : {"\xFF\xFEs\0"s, "\xFE\xFF\0s"s, "\xFF\xFE"s}) {
            script::LineReader reader(readSize);
            ASSERT_EQ(reader.openMemory(wide.data(), wide.size()), 0);
            script::LinePiece piece;
            EXPECT_EQ(reader.next(piece), -1);
            EXPECT_EQ(reader.failure(), script::LineReader::Failure::Utf16);
        }
    }
}

TEST(LineReader, RefusesNulWithItsLine) {
    const std::string input = "one\ntwo\nth\0ree\nfour\n"s;
    script::LineReader reader(2);
    ASSERT_EQ(reader.openMemory(input.data(), input.size()), 0);
    script::LinePiece piece;
    EXPECT_EQ(reader.next(piece), 1);
    EXPECT_EQ(reader.next(piece), 1);
    EXPECT_EQ(reader.next(piece), -1);
    EXPECT_EQ(reader.failure(), script::LineReader::Failure::Nul);
    EXPECT_EQ(reader.lineNumber(), 3);
    EXPECT_EQ(reader.next(piece), -1);  // stays failed
}

TEST(LineReader, EmptyInputEndsAtOnce) {
    script::LineReader reader;
    // A null buffer of size 0 opens and reports the end on every call.
    ASSERT_EQ(reader.openMemory(nullptr, 0), 0);
    script::LinePiece piece;
    EXPECT_EQ(reader.next(piece), 0);
    EXPECT_EQ(reader.next(piece), 0);
}

TEST(LineReader, OpenFailures) {
    script::LineReader missing;
    EXPECT_EQ(missing.openFile("/nonexistent/dir/file.sql"), -1);
    EXPECT_EQ(missing.failure(), script::LineReader::Failure::Open);
    script::LineReader directory;
    // A directory fails at open with the same Failure::Open as a missing path.
    EXPECT_EQ(directory.openFile("/tmp"), -1);
    EXPECT_EQ(directory.failure(), script::LineReader::Failure::Open);
}

}  // namespace

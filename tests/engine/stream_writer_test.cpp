#include "engine/stream_sink.h"

#include <bzlib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "bz2/parallel_bz2_decoder.h"
#include "engine/download_files.h"
#include "engine/file_digest.h"
#include "engine/loop_link.h"
#include "engine/output_file.h"
#include "engine/paths.h"
#include "engine/run_reporter.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "support/fixtures.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

Digest Md5(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string Compress(const std::string& content) {
  return CompressBz2(content.data(), content.size());
}

std::string CompressBz2Level(const std::string& content, int level) {
  unsigned int length = static_cast<unsigned int>(content.size() + content.size() / 50 + 1024);
  std::string out(length, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                     static_cast<unsigned int>(content.size()), level, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

// Bytes that compress only a little, so that their stream is about as long as they are.
std::string Noise(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  uint32_t x = seed;
  for (auto& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 27));
  }
  return bytes;
}

// Runs of a repeated letter: many times its stream's length once decompressed.
std::string Runs(size_t length, uint32_t seed) {
  std::string bytes;
  bytes.reserve(length);
  uint32_t x = seed;
  while (bytes.size() < length) {
    x = x * 1664525u + 1013904223u;
    size_t run = std::min<size_t>(1 + (x >> 8) % 64, length - bytes.size());
    bytes.append(run, static_cast<char>('a' + (x >> 28)));
  }
  return bytes;
}

// A record to download whose digest and size are those of the content and its stream.
File Record(std::u16string path, const std::string& content) {
  File record;
  record.path = std::move(path);
  record.digest = Md5(content);
  record.size = static_cast<int64_t>(Compress(content).size());
  return record;
}

File Verified(std::u16string path) {
  File record;
  record.path = std::move(path);
  record.size = kVerifiedSize;
  return record;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "<missing>";
  std::string bytes;
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
  std::fclose(file);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

// Every temporary file left below the working folder.
std::vector<fs::path> TemporaryFiles() {
  return test::TemporaryFilesBelow(".");
}

std::string TemporaryOf(const std::string& target) {
  return OutputFile::TemporaryPathFor(target);
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { workingFolder_ = std::make_unique<test::WorkingFolder>(folder.Path()); }
  void TearDown() override { workingFolder_.reset(); }

  // Shows a writer's problems as the window does, and nothing else.
  struct ProblemsAsBoxes : StreamWriter::Observer {
    void TransferOpened(const File&) override {}
    void NextOpened(const File&) override {}
    void Taken(int64_t, bool) override {}
    void ProblemMet(const Problem& problem) override { test::ShowAsBox(problem); }
  };

  // A writer positioned as the download phase leaves it before a transfer, with no run around
  // it: what it reports is only counted.
  struct Writing : StreamWriter::Observer {
    explicit Writing(std::unique_ptr<StreamDecoder> decoder = MakeBz2Decoder())
        : writer(platform::FileNamePart(platform::ExecutablePath()), std::move(decoder)) {
      writer.SetObserver(this);
    }
    void TransferOpened(const File&) override { ++opened; }
    void NextOpened(const File&) override { ++opened; }
    void Taken(int64_t bytes, bool) override { received += bytes; }
    void ProblemMet(const Problem& problem) override { test::ShowAsBox(problem); }
    StreamWriter writer;
    int opened = 0;
    int64_t received = 0;
  };
  std::unique_ptr<Writing> NewRun(std::vector<File>& files) {
    auto run = std::make_unique<Writing>();
    run->writer.Start(files);
    return run;
  }

  // A writer that reports to the recording controls, as the download phase leaves it before a
  // transfer.
  struct ReportedWriting {
    ReportedWriting(test::RecordingControls& controls, const MessageList& messages,
                    WindowLink& link)
        : reporter(controls.Targets(), &messages, link, test::ShowAsBox, nullptr),
          writer(platform::FileNamePart(platform::ExecutablePath())) {
      reporter.Watch(writer);
    }
    RunReporter reporter;
    StreamWriter writer;
    TransferProgress& progress = reporter.progress;
  };
  std::unique_ptr<ReportedWriting> NewThreadRun(std::vector<File>& files, int64_t total) {
    auto run = std::make_unique<ReportedWriting>(controls, messages, link);
    // Pieces written as they come, so that what each one does shows at once.
    run->writer.SetLookahead(0);
    run->writer.Start(files);
    run->progress.Begin(total);
    return run;
  }

  // One piece, as the transfer library hands it over.
  static size_t Feed(Writing& run, std::string piece) {
    return run.writer.Write(piece.data(), piece.size());
  }
  // One piece through the file transfers' sink.
  static size_t Feed(ReportedWriting& run, std::string piece) {
    return StreamSink(run.writer).Write(piece.data(), piece.size()) ? piece.size() : 0;
  }

  // The body cut at the given offsets; true when every piece was taken whole.
  static bool FeedCut(Writing& run, const std::string& body, std::vector<size_t> cuts) {
    cuts.push_back(0);
    cuts.push_back(body.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      std::string piece = body.substr(cuts[i], cuts[i + 1] - cuts[i]);
      if (Feed(run, piece) != piece.size()) return false;
    }
    return true;
  }

  test::TempFolder folder;
  LoopLink link;
  test::RecordingControls controls;
  MessageList messages{test::EnglishMessages()};

 private:
  std::unique_ptr<test::WorkingFolder> workingFolder_;
};

// Where a batch answer may be cut into pieces by the network.
struct Split {
  const char* name;
  // Offsets of the cuts, from the offsets where each stream ends and the body's length.
  std::function<std::vector<size_t>(const std::vector<size_t>& ends)> cuts;
};

std::vector<Split> Splits() {
  auto each = [](const std::vector<size_t>& ends, const std::function<void(size_t, size_t)>& add) {
    size_t start = 0;
    for (size_t end : ends) {
      add(start, end);
      start = end;
    }
  };
  return {
      {"whole", [](auto&) { return std::vector<size_t>{}; }},
      {"one byte pieces",
       [](auto& ends) {
         std::vector<size_t> cuts;
         for (size_t i = 1; i < ends.back(); ++i) cuts.push_back(i);
         return cuts;
       }},
      {"inside every stream",
       [each](auto& ends) {
         std::vector<size_t> cuts;
         each(ends, [&](size_t start, size_t end) { cuts.push_back((start + end) / 2); });
         return cuts;
       }},
      {"inside the magic of every stream",
       [each](auto& ends) {
         std::vector<size_t> cuts;
         each(ends, [&](size_t start, size_t) { cuts.push_back(start + 2); });
         return cuts;
       }},
      {"exactly at every stream end",
       [](auto& ends) { return std::vector<size_t>(ends.begin(), ends.end() - 1); }},
      {"one byte before every stream end",
       [](auto& ends) {
         std::vector<size_t> cuts;
         for (size_t end : ends) cuts.push_back(end - 1);
         return cuts;
       }},
      {"one byte after every stream start",
       [each](auto& ends) {
         std::vector<size_t> cuts;
         each(ends, [&](size_t start, size_t) { cuts.push_back(start + 1); });
         return cuts;
       }},
      {"random, seed 7",
       [](auto& ends) {
         std::mt19937 generator(7);
         std::uniform_int_distribution<size_t> offset(1, ends.back() - 1);
         std::vector<size_t> cuts;
         for (int i = 0; i < 40; ++i) cuts.push_back(offset(generator));
         return cuts;
       }},
      {"16 KiB pieces",
       [](auto& ends) {
         std::vector<size_t> cuts;
         for (size_t at = 16384; at < ends.back(); at += 16384) cuts.push_back(at);
         return cuts;
       }},
  };
}

TEST_F(WriterTest, ABatchAnswerGivesTheSameFilesWhereverItIsCut) {
  fs::create_directory("data");
  // Short text, output of several 64 KiB blocks from a short stream, and a stream about as long
  // as its output.
  const std::string contents[] = {"first file\r\n" + Noise(300, 1), Runs(200000, 2),
                                  Noise(3000, 3)};
  const std::u16string paths[] = {u"r1.dat", u"data\\r2.bin", u"r3.txt"};
  const std::string native[] = {"r1.dat", "data/r2.bin", "r3.txt"};
  std::string body;
  std::vector<size_t> ends;
  for (const auto& content : contents) {
    body += Compress(content);
    ends.push_back(body.size());
  }
  WriteFile("verified.dat", "kept as it is");

  for (const auto& split : Splits()) {
    SCOPED_TRACE(split.name);
    for (const auto& path : native) fs::remove(path);
    std::vector<File> files{Record(paths[0], contents[0]), Verified(u"verified.dat"),
                            Record(paths[1], contents[1]), Record(paths[2], contents[2])};
    test::MessageBoxRecorder boxes;
    auto run = NewRun(files);
    ASSERT_TRUE(FeedCut(*run, body, split.cuts(ends)));

    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(native[i]) == contents[i]) << native[i];
    EXPECT_EQ(ReadFile("verified.dat"), "kept as it is");
    EXPECT_EQ(run->writer.Position(), 4u);
    EXPECT_EQ(run->received, static_cast<int64_t>(body.size()));
    EXPECT_EQ(run->writer.DigestMismatches(), 0);
    EXPECT_FALSE(run->writer.IsOpen());
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

TEST_F(WriterTest, OutputsAroundTheBufferSizeAreWrittenWhole) {
  const size_t lengths[] = {0, 1, 65535, 65536, 65537, 3 * 65536, 3 * 65536 + 1};
  for (size_t length : lengths) {
    for (size_t piece : {size_t{0}, size_t{16384}}) {
      SCOPED_TRACE(::testing::Message() << length << " bytes, pieces of " << piece);
      std::string content = Noise(length, static_cast<uint32_t>(length));
      std::string stream = Compress(content);
      std::vector<File> files{Record(u"out.bin", content)};
      auto run = NewRun(files);
      std::vector<size_t> cuts;
      for (size_t at = piece; piece > 0 && at < stream.size(); at += piece) cuts.push_back(at);
      ASSERT_TRUE(FeedCut(*run, stream, cuts));
      EXPECT_EQ(run->writer.Position(), 1u);
      EXPECT_TRUE(run->writer.LastDigestMatched());
      std::string written = ReadFile("out.bin");
      EXPECT_EQ(written.size(), length);
      EXPECT_TRUE(written == content);
    }
  }
}

TEST_F(WriterTest, AStreamEndOpensTheNextRecordAtOnceAndKeepsItsOldFileUntilItIsComplete) {
  WriteFile("b.dat", "old b");
  std::vector<File> files{Record(u"a.dat", "new a"), Record(u"b.dat", "new b")};
  auto run = NewRun(files);
  test::MessageBoxRecorder boxes;
  ASSERT_TRUE(FeedCut(*run, Compress("new a"), {}));
  EXPECT_EQ(ReadFile("a.dat"), "new a");
  EXPECT_EQ(run->writer.Position(), 1u);
  EXPECT_TRUE(run->writer.IsOpen());
  EXPECT_TRUE(Exists(TemporaryOf("b.dat")));
  EXPECT_EQ(ReadFile("b.dat"), "old b");
  EXPECT_TRUE(boxes.Boxes().empty());

  ASSERT_TRUE(FeedCut(*run, Compress("new b"), {}));
  EXPECT_EQ(ReadFile("b.dat"), "new b");
  EXPECT_FALSE(Exists(TemporaryOf("b.dat")));
}

TEST_F(WriterTest, ADigestMismatchIsShownKeepsTheOldFileAndTheTransferGoesOn) {
  // Decoded as the pieces come, and whole streams decoded ahead on threads.
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    File wrong = Record(u"sub\\a.dat", "content of a");
    wrong.digest[0] ^= 1;
    File fresh = Record(u"sub\\new.dat", "content of new");
    fresh.digest[0] ^= 1;
    fs::remove_all("sub");
    fs::create_directory("sub");
    WriteFile("sub/a.dat", "old a");
    std::vector<File> files{wrong, fresh, Record(u"b.dat", "content of b")};
    auto run = NewRun(files);
    run->writer.SetLookahead(threads);
    test::MessageBoxRecorder boxes;

    ASSERT_TRUE(FeedCut(*run, Compress("content of a") + Compress("content of new"), {}));
    ASSERT_TRUE(FeedCut(*run, Compress("content of b"), {}));
    ASSERT_TRUE(run->writer.EndInput());
    EXPECT_EQ(run->writer.DigestMismatches(), 2);
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"Hashes mismatch!");
    EXPECT_EQ(shown[0].title, u"sub\\a.dat");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(shown[1].title, u"sub\\new.dat");
    // What came with another digest takes no name: the old file stays, a new one does not appear,
    // and nothing of either is left under a temporary name.
    EXPECT_EQ(ReadFile("sub/a.dat"), "old a");
    EXPECT_FALSE(Exists("sub/new.dat"));
    EXPECT_EQ(ReadFile("b.dat"), "content of b");
    EXPECT_TRUE(run->writer.LastDigestMatched());
    EXPECT_EQ(run->writer.Position(), 3u);
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

// A stream must not be able to write more than the manifest promises, however well it decodes.
TEST_F(WriterTest, AStreamPastItsRecordsSizesStopsTheFileAndKeepsTheOldOne) {
  const std::string zeros(40u << 20, '\0');
  const std::string zerosStream = Compress(zeros);
  File zerosRecord;
  zerosRecord.path = u"big.dat";
  zerosRecord.digest = Md5(zeros);
  zerosRecord.size = static_cast<int64_t>(zerosStream.size());
  struct Case {
    const char* name;
    std::function<void(File&)> describe;  // the record as the manifest gives it
    bool lowSpace;                        // the disk's reserve leaves room for only 16 MB
    int result;
    const char* problem;
  };
  const Case cases[] = {
      {"stream longer than the compressed size",
       [&](File& r) { r.size = static_cast<int64_t>(zerosStream.size()) - 1; }, false,
       kWriterTooLong, "more than the"},
      {"output past the decompressed size", [](File& r) { r.unpackedSize = 1000000; }, false,
       kWriterTooLarge, "grew past the 1000000 bytes"},
      // Without a decompressed size, the free space bounds it.
      {"output that would fill the disk", [](File&) {}, true, kWriterLowSpace,
       "Not enough free space on the disk"},
      {"the same stream within every bound", [](File& r) { r.unpackedSize = 40 << 20; }, false,
       BZ_STREAM_END, ""},
  };
  for (unsigned threads : {0u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (threads ? ", decoded ahead" : ""));
      WriteFile("big.dat", "old big");
      File record = zerosRecord;
      c.describe(record);
      std::vector<File> files{record};
      auto run = NewRun(files);
      // Room to decode the whole stream ahead.
      LookaheadLimits limits;
      limits.maxOutput = limits.maxOutputHeld = 128u << 20;
      run->writer.SetLookahead(threads, limits);
      if (c.lowSpace) {
        // A 1 GB volume (so a 64 MB reserve) with 16 MB above the reserve before the download,
        // whatever other programs do to the real disk meanwhile.
        run->writer.SetSpaceProbe([](const std::string&) {
          uint64_t taken = 0;
          for (const fs::path& p : TemporaryFiles()) taken += fs::file_size(p);
          return std::optional<platform::VolumeSpace>(
              platform::VolumeSpace{(80u << 20) - std::min<uint64_t>(taken, 80u << 20), 1u << 30});
        });
      }
      test::MessageBoxRecorder boxes;
      bool taken = FeedCut(*run, zerosStream, {zerosStream.size() / 2});
      bool ended = taken && run->writer.EndInput();
      if (c.result == BZ_STREAM_END) {
        EXPECT_TRUE(ended);
        EXPECT_TRUE(ReadFile("big.dat") == zeros);
        continue;
      }
      EXPECT_FALSE(ended);
      EXPECT_EQ(run->writer.Result(), c.result);
      EXPECT_NE(ToUtf8(run->writer.StopReason()).find(c.problem), std::string::npos)
          << ToUtf8(run->writer.StopReason());
      EXPECT_FALSE(run->writer.IsOpen());
      EXPECT_TRUE(ReadFile("big.dat") == "old big");
      EXPECT_TRUE(TemporaryFiles().empty());
      EXPECT_TRUE(boxes.Boxes().empty());
    }
  }
}

TEST_F(WriterTest, AnErrorPageWhereAStreamShouldStartStopsAndTheNextTransferResumes) {
  const std::string page = "<html><body><h1>404 Not Found</h1></body></html>\r\n";
  const std::string a = "content of a", b = Runs(100000, 5);
  struct Case {
    const char* name;
    bool afterFirstStream;  // the page follows a's stream in the same piece
  };
  for (const Case& c : {Case{"first piece", false}, Case{"after a stream end", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove("a.dat");
    fs::remove("b.dat");
    std::vector<File> files{Record(u"a.dat", a), Record(u"b.dat", b)};
    auto run = NewThreadRun(files, 0);
    controls.log.Clear();
    test::MessageBoxRecorder boxes;

    std::string first = (c.afterFirstStream ? Compress(a) : "") + page;
    EXPECT_EQ(Feed(*run, first), 0u);
    EXPECT_EQ(run->writer.Result(), BZ_DATA_ERROR_MAGIC);
    // Only the bytes before the page count.
    EXPECT_EQ(run->progress.received, static_cast<int64_t>(first.size() - page.size()));
    const std::string waiting = c.afterFirstStream ? "b.dat" : "a.dat";
    EXPECT_EQ(run->writer.Position(), c.afterFirstStream ? 1u : 0u);
    EXPECT_TRUE(run->writer.IsOpen());
    EXPECT_TRUE(Exists(TemporaryOf(waiting)));
    EXPECT_FALSE(Exists(waiting));
    EXPECT_TRUE(boxes.Boxes().empty());

    // The next transfer starts at the record the writer is on, with its file still open.
    std::string rest = (c.afterFirstStream ? "" : Compress(a)) + Compress(b);
    EXPECT_EQ(Feed(*run, rest), rest.size());
    EXPECT_EQ(ReadFile("a.dat"), a);
    EXPECT_TRUE(ReadFile("b.dat") == b);
    EXPECT_EQ(run->writer.Position(), 2u);
    EXPECT_EQ(run->writer.DigestMismatches(), 0);
    EXPECT_TRUE(TemporaryFiles().empty());
    // The file was opened once: one switch of the status line to it.
    EXPECT_EQ(controls.log.CallsOf("lblStatus").front().what, "tag");
    int tags = 0;
    for (auto& call : controls.log.CallsOf("lblStatus")) tags += call.what == "tag";
    EXPECT_EQ(tags, 1);
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

TEST_F(WriterTest, ACorruptStreamIsShownAndLeavesTheOldFile) {
  const std::string contents[] = {Noise(5000, 11), Noise(5000, 12), Noise(5000, 13)};
  for (size_t broken = 0; broken < 3; ++broken) {
    SCOPED_TRACE(broken);
    const std::string names[] = {"a.dat", "b.dat", "c.dat"};
    for (const auto& name : names) WriteFile(name, "old " + name);
    std::string body;
    for (size_t i = 0; i < 3; ++i) {
      std::string stream = Compress(contents[i]);
      if (i == broken) stream[stream.size() / 2] ^= 0x55;
      body += stream;
    }
    std::vector<File> files{Record(u"a.dat", contents[0]), Record(u"b.dat", contents[1]),
                            Record(u"c.dat", contents[2])};
    auto run = NewRun(files);
    test::MessageBoxRecorder boxes;

    EXPECT_EQ(Feed(*run, body), 0u);
    EXPECT_EQ(run->writer.Result(), BZ_DATA_ERROR);
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, u"BZ_Error: -4");
    EXPECT_TRUE(shown[0].text == ToWide(body));  // the piece, as text
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::None);
    EXPECT_FALSE(run->writer.IsOpen());
    EXPECT_TRUE(TemporaryFiles().empty());
    for (size_t i = 0; i < 3; ++i) {
      if (i < broken)
        EXPECT_TRUE(ReadFile(names[i]) == contents[i]) << names[i];
      else
        EXPECT_EQ(ReadFile(names[i]), "old " + names[i]);
    }
    EXPECT_EQ(run->writer.Position(), broken);
  }
}

TEST_F(WriterTest, InputAfterTheLastRecordIsADecodeError) {
  const std::string a = "content of a", stream = Compress(a);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // the last one is refused
  };
  const Case cases[] = {
      {"in the same piece", {stream + "junk"}},
      {"in a later piece", {stream, "junk"}},
      {"another whole stream", {stream + stream}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("a.dat");
    std::vector<File> files{Record(u"a.dat", a)};
    auto run = NewRun(files);
    test::MessageBoxRecorder boxes;
    for (size_t i = 0; i + 1 < c.pieces.size(); ++i)
      EXPECT_EQ(Feed(*run, c.pieces[i]), c.pieces[i].size());
    EXPECT_EQ(Feed(*run, c.pieces.back()), 0u);
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title.rfind(u"BZ_Error: ", 0), 0u);
    EXPECT_TRUE(shown[0].text == ToWide(c.pieces.back()));
    EXPECT_EQ(ReadFile("a.dat"), a);
    EXPECT_EQ(run->writer.Position(), 1u);
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

TEST_F(WriterTest, TheEndOfTheInputGivesWhatTheDecoderStillHolds) {
  // Our decoder takes whole pieces while their blocks are still being decoded, so a damaged stream
  // end may be known only once the transfer has ended: the step with no input must show it as
  // libbz2 shows it while the bytes arrive. An intact stream, and one cut short (the caller fails
  // such a transfer, having seen the position stay), end without a box.
  const std::string content = Noise(150000, 21);
  const std::string stream = CompressBz2Level(content, 1);  // two blocks
  struct Decoder {
    const char* name;
    std::function<std::unique_ptr<StreamDecoder>()> make;
  };
  const Decoder decoders[] = {
      {"libbz2", [] { return MakeLibBz2Decoder(); }},
      {"ours on the caller's thread", [] { return MakeParallelBz2Decoder(0); }},
      {"ours on two threads", [] { return MakeParallelBz2Decoder(2); }},
  };
  struct Case {
    const char* name;
    std::string body;
    int result;       // Result() at the end
    size_t position;  // Position() at the end
  };
  std::string damagedEnd = stream;
  damagedEnd[damagedEnd.size() - 7] ^= 0x10;  // inside the end marker, wherever its bits start
  std::string damagedCrc = stream;
  damagedCrc[damagedCrc.size() - 2] ^= 0x01;  // the stream's combined CRC
  const Case cases[] = {
      {"intact", stream, BZ_STREAM_END, 1},
      {"cut short", stream.substr(0, stream.size() - 3), BZ_OK, 0},
      {"damaged end marker", damagedEnd, BZ_DATA_ERROR, 0},
      {"damaged stream CRC", damagedCrc, BZ_DATA_ERROR, 0},
  };
  for (const auto& decoder : decoders) {
    for (const auto& c : cases) {
      for (size_t piece : {size_t{16384}, c.body.size()}) {
        SCOPED_TRACE(std::string(decoder.name) + ", " + c.name + ", pieces of " +
                     std::to_string(piece));
        WriteFile("a.dat", "old");
        std::vector<File> files{Record(u"a.dat", content)};
        files[0].size = static_cast<int64_t>(stream.size());  // compressed at level 1
        StreamWriter writer("oakhelm", decoder.make());
        ProblemsAsBoxes observer;
        writer.SetObserver(&observer);
        writer.Start(files);
        test::MessageBoxRecorder boxes;
        bool taken = true;
        for (size_t at = 0; taken && at < c.body.size(); at += piece) {
          const std::string p = c.body.substr(at, piece);
          taken = writer.Write(p.data(), p.size()) == p.size();
        }
        if (taken) {
          EXPECT_EQ(writer.EndInput(), c.result != BZ_DATA_ERROR);
        }
        EXPECT_EQ(writer.Result(), c.result);
        EXPECT_EQ(writer.Position(), c.position);
        auto shown = boxes.Boxes();
        if (c.result == BZ_DATA_ERROR) {
          EXPECT_EQ(shown.size(), 1u);
          EXPECT_TRUE(!shown.empty() && shown[0].title == u"BZ_Error: -4");
          EXPECT_FALSE(writer.IsOpen());
        } else {
          EXPECT_TRUE(shown.empty());
        }
        writer.Abandon();
        EXPECT_TRUE(ReadFile("a.dat") == (c.position == 1 ? content : "old"));
        EXPECT_TRUE(TemporaryFiles().empty());
      }
    }
  }
}

TEST_F(WriterTest, TheLauncherItselfIsWrittenBesideItUnderDotNew) {
  const std::string launcher = platform::FileNamePart(platform::ExecutablePath());
  ASSERT_FALSE(launcher.empty());
  const std::u16string name = ToWide(launcher);

  // The target path of the rule itself: the file name compared exactly.
  struct Target {
    std::u16string path;
    std::string expected;
  };
  std::string upper = launcher;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const Target targets[] = {
      {name, launcher + ".new"},
      {u"system\\" + name, "system/" + launcher},
      {ToWide(upper), upper},
      {name + u".exe", launcher + ".exe"},
  };
  for (const auto& t : targets) {
    File record;
    record.path = t.path;
    EXPECT_EQ(WriterTargetPath(record, launcher), t.expected);
  }

  // First in a transfer: the data goes to ".new" and the launcher's name is not touched.
  {
    std::vector<File> files{Record(name, "new launcher")};
    auto run = NewRun(files);
    ASSERT_TRUE(FeedCut(*run, Compress("new launcher"), {}));
    EXPECT_EQ(ReadFile(launcher + ".new"), "new launcher");
    EXPECT_FALSE(Exists(launcher));
    EXPECT_TRUE(run->writer.LastDigestMatched());
  }
  // A record that follows another in the same transfer is opened without the rule.
  {
    fs::remove(launcher + ".new");
    std::vector<File> files{Record(u"a.dat", "a"), Record(name, "new launcher")};
    auto run = NewRun(files);
    ASSERT_TRUE(FeedCut(*run, Compress("a") + Compress("new launcher"), {}));
    EXPECT_EQ(ReadFile(launcher), "new launcher");
    EXPECT_FALSE(Exists(launcher + ".new"));
  }
}

TEST_F(WriterTest, ATargetThatCannotBeOpenedStopsTheTransfer) {
  struct Case {
    const char* name;
    bool later;                 // the second record of the transfer, after a complete first
    const char16_t* path;       // the record that cannot be opened
    const char* folderInPlace;  // a folder where the writer must create a file
    const char* errorCode;      // title of the box, for a later file
  };
  const std::string temporary = TemporaryOf("x.dat");
  const Case cases[] = {
      {"first, folder missing", false, u"missing\\x.dat", nullptr, nullptr},
      {"first, folder in place of the temporary file", false, u"x.dat", temporary.c_str(), nullptr},
      {"first, folder in place of the file", false, u"x.dat", "x.dat", nullptr},
      {"later, folder missing", true, u"missing\\x.dat", nullptr, "2"},
      {"later, folder in place of the temporary file", true, u"x.dat", temporary.c_str(), "21"},
      {"later, folder in place of the file", true, u"x.dat", "x.dat", "21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("a.dat");
    fs::remove_all("x.dat");
    fs::remove_all(temporary);
    if (c.folderInPlace) fs::create_directory(c.folderInPlace);
    std::vector<File> files;
    if (c.later) files.push_back(Record(u"a.dat", "a"));
    files.push_back(Record(c.path, "x"));
    auto run = NewRun(files);
    test::MessageBoxRecorder boxes;

    std::string body = (c.later ? Compress("a") : "") + Compress("x");
    EXPECT_EQ(Feed(*run, body), 0u);
    EXPECT_EQ(run->writer.Result(), kWriterFileError);
    EXPECT_FALSE(run->writer.IsOpen());
    EXPECT_EQ(run->writer.Position(), c.later ? 1u : 0u);
    auto shown = boxes.Boxes();
    if (c.later) {
      EXPECT_EQ(ReadFile("a.dat"), "a");
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text, c.path);
      EXPECT_EQ(shown[0].title, ToWide(c.errorCode));
      EXPECT_EQ(shown[0].icon, platform::MessageIcon::None);
    } else {
      EXPECT_TRUE(shown.empty());
    }
    // Nothing was written where the record points.
    if (!c.folderInPlace) {
      EXPECT_FALSE(Exists("missing"));
    } else {
      EXPECT_TRUE(fs::is_directory(c.folderInPlace));
      if (std::string(c.folderInPlace) != "x.dat") {
        EXPECT_FALSE(Exists("x.dat"));
      }
    }
  }
}

TEST_F(WriterTest, ReplacingAFileKeepsItsPermissions) {
  WriteFile("tool.sh", "old");
  ASSERT_EQ(chmod("tool.sh", 0750), 0);
  std::vector<File> files{Record(u"tool.sh", "#!/bin/sh\n"), Record(u"fresh.dat", "fresh")};
  auto run = NewRun(files);
  ASSERT_TRUE(FeedCut(*run, Compress("#!/bin/sh\n") + Compress("fresh"), {}));
  struct stat info;
  ASSERT_EQ(stat("tool.sh", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(ReadFile("tool.sh"), "#!/bin/sh\n");
  ASSERT_EQ(stat("fresh.dat", &info), 0);
  EXPECT_EQ(info.st_mode & 0600, 0600u);
}

// No manifest name can take the place of another file's temporary file: names that end like the
// temporary names of other writers are plain files here.
TEST_F(WriterTest, NamesThatEndLikeTemporaryNamesInstallBesideTheirNamesakes) {
  const std::vector<std::pair<std::u16string, std::string>> entries = {
      {u"a.oakpart", "part of a"},
      {u"a", "a"},
      {u"b", "b"},
      {u"b.oakpart", "part of b"},
      {u"c.tmp", "c tmp"},
      {u"c", "c"},
      {u"d.new", "d new"},
      {u"sub\\e.oakpart", "e part"},
      {u"sub\\e", "e"},
  };
  fs::create_directory("sub");
  std::vector<File> files;
  std::string body;
  std::vector<size_t> ends;
  for (const auto& [path, content] : entries) {
    files.push_back(Record(path, content));
    body += Compress(content);
    ends.push_back(body.size());
  }
  for (const auto& split : Splits()) {
    SCOPED_TRACE(split.name);
    for (const auto& [path, content] : entries) fs::remove(NativePath(path));
    auto run = NewRun(files);
    test::MessageBoxRecorder boxes;
    ASSERT_TRUE(FeedCut(*run, body, split.cuts(ends)));
    for (const auto& [path, content] : entries) EXPECT_EQ(ReadFile(NativePath(path)), content);
    EXPECT_EQ(run->writer.DigestMismatches(), 0);
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

// The temporary name fits wherever the file's own name fits, up to the 255-byte limit.
TEST_F(WriterTest, NamesUpToTheLengthLimitInstall) {
  fs::create_directory("sub");
  for (size_t length : {248u, 251u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".dat";
    std::vector<File> files{Record(ToWide(name), "top"), Record(u"sub\\" + ToWide(name), "sub")};
    auto run = NewRun(files);
    test::MessageBoxRecorder boxes;
    ASSERT_TRUE(FeedCut(*run, Compress("top") + Compress("sub"), {}));
    EXPECT_EQ(ReadFile(name), "top");
    EXPECT_EQ(ReadFile("sub/" + name), "sub");
    EXPECT_EQ(run->writer.Position(), 2u);
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

// Whatever lies at the temporary name is never written through: a link planted there, to a file
// elsewhere or to a name where a file would be created, leaves the place it points to alone.
TEST_F(WriterTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  test::TempFolder outside;
  struct Case {
    const char* name;
    bool later;          // the record follows another one in the transfer
    bool pointsToAFile;  // the link's target exists
  };
  const Case cases[] = {
      {"first record, link to a file", false, true},
      {"first record, dangling link", false, false},
      {"later record, link to a file", true, true},
      {"later record, dangling link", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path victim = outside / "victim";
    fs::remove(victim);
    fs::remove("x.dat");
    if (c.pointsToAFile) outside.Write("victim", "someone else's file");
    const std::string temporary = TemporaryOf("x.dat");
    fs::remove(temporary);
    fs::create_symlink(victim, temporary);

    std::vector<File> files;
    if (c.later) files.push_back(Record(u"a.dat", "a"));
    files.push_back(Record(u"x.dat", "server bytes"));
    auto run = NewRun(files);
    test::MessageBoxRecorder boxes;
    ASSERT_TRUE(FeedCut(*run, (c.later ? Compress("a") : "") + Compress("server bytes"), {}));
    EXPECT_EQ(ReadFile("x.dat"), "server bytes");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("x.dat")));
    if (c.pointsToAFile)
      EXPECT_EQ(outside.Read("victim"), "someone else's file");
    else
      EXPECT_FALSE(Exists(victim.string()));
    EXPECT_FALSE(Exists(temporary));
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

// A run that was killed leaves its temporary file behind; the next run that writes in that folder
// removes every such leftover there, and nothing else.
TEST_F(WriterTest, LeftoversOfAKilledRunGoWhenTheFolderIsWrittenAgain) {
  fs::create_directories("sub");
  for (const char* leftover : {"sub/.oak~0badf00d", "sub/.OAK~1234", "sub/.oak~"})
    WriteFile(leftover, "half a file");
  fs::create_directories("sub/.oak~folder");
  WriteFile("sub/.oak~folder/inside", "kept");
  for (const char* kept : {"sub/oak~1", "sub/x.oak~", "sub/keep.oakpart", "other/.oak~0badf00d"}) {
    fs::create_directories(fs::path(kept).parent_path());
    WriteFile(kept, "kept");
  }

  std::vector<File> files{Record(u"sub\\x.dat", "x")};
  auto run = NewRun(files);
  ASSERT_TRUE(FeedCut(*run, Compress("x"), {}));
  EXPECT_EQ(ReadFile("sub/x.dat"), "x");
  for (const char* leftover : {"sub/.oak~0badf00d", "sub/.OAK~1234", "sub/.oak~"})
    EXPECT_FALSE(Exists(leftover)) << leftover;
  EXPECT_EQ(ReadFile("sub/.oak~folder/inside"), "kept");
  // Another folder is cleared when a run writes there.
  for (const char* kept : {"sub/oak~1", "sub/x.oak~", "sub/keep.oakpart", "other/.oak~0badf00d"})
    EXPECT_EQ(ReadFile(kept), "kept") << kept;
}

TEST_F(WriterTest, ALargeStreamFedInSmallPiecesIsWrittenWhole) {
  const std::string content = Runs(size_t{64} << 20, 9);
  const std::string stream = Compress(content);
  File big;
  big.path = u"big.bin";
  big.digest = Md5(content);
  big.size = static_cast<int64_t>(stream.size());
  std::vector<File> files{big};
  auto run = NewRun(files);
  for (size_t at = 0; at < stream.size(); at += 16384) {
    std::string piece = stream.substr(at, 16384);
    ASSERT_EQ(Feed(*run, piece), piece.size()) << at;
  }
  EXPECT_EQ(run->writer.Position(), 1u);
  EXPECT_TRUE(run->writer.LastDigestMatched());
  EXPECT_EQ(fs::file_size("big.bin"), content.size());
  Digest written{};
  ASSERT_TRUE(FileDigest("big.bin", written));
  EXPECT_EQ(written, files[0].digest);
}

TEST_F(WriterTest, TwoWritersWriteAtOnceEachIntoItsOwnFiles) {
  // Each writer owns its decoder, digest, buffer and temporary file: two of them fed at the same
  // time on two threads must not mix their bytes.
  fs::create_directories("one");
  fs::create_directories("two");
  std::vector<std::string> contents;
  std::vector<std::vector<File>> lists(2);
  std::string bodies[2];
  for (int w = 0; w < 2; ++w) {
    const std::u16string folder = w == 0 ? u"one\\" : u"two\\";
    for (int i = 0; i < 3; ++i) {
      std::string content = Noise(200000 + 1000 * i, 100 * w + i);
      lists[w].push_back(Record(folder + ToWide(std::to_string(i)), content));
      bodies[w] += Compress(content);
      contents.push_back(content);
    }
  }
  auto first = NewRun(lists[0]);
  auto second = NewRun(lists[1]);
  bool taken[2] = {false, false};
  std::thread other([&] { taken[1] = FeedCut(*second, bodies[1], {1000, 50000, 250000}); });
  taken[0] = FeedCut(*first, bodies[0], {7, 100000, 300000});
  other.join();
  for (int w = 0; w < 2; ++w) {
    SCOPED_TRACE(w);
    EXPECT_TRUE(taken[w]);
    const Writing& run = w == 0 ? *first : *second;
    EXPECT_EQ(run.writer.Position(), 3u);
    EXPECT_EQ(run.writer.DigestMismatches(), 0);
    EXPECT_EQ(run.received, static_cast<int64_t>(bodies[w].size()));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(ReadFile((w == 0 ? "one/" : "two/") + std::to_string(i)), contents[3 * w + i]);
  }
  EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(WriterTest, ProgressOfAFileTransfer) {
  const std::string a = Noise(4000, 21), b = Noise(3000, 22);
  const std::string sa = Compress(a), sb = Compress(b);
  std::vector<File> files{Record(u"dir\\a.dat", a), Record(u"b.dat", b)};
  fs::create_directory("dir");
  const int64_t total = files[0].size + files[1].size;
  auto run = NewThreadRun(files, total);
  run->progress.receivedAtSample = 12345;  // left from an earlier transfer

  // The first piece opens the file and switches the status line to it.
  const size_t half = sa.size() / 2;
  run->progress.sampleTick = TransferProgress::Tick();
  ASSERT_EQ(Feed(*run, sa.substr(0, half)), half);
  EXPECT_EQ(controls.statusLabel.Tag(), kTagDownloadingPath);
  EXPECT_EQ(controls.statusLabel.Caption(), u"Downloading dir\\a.dat");
  EXPECT_TRUE(controls.downloadLabel.Visible());
  EXPECT_TRUE(controls.speedLabel.Visible());
  EXPECT_EQ(controls.fileBar.Max(), files[0].size);
  EXPECT_EQ(controls.totalBar.Position(), static_cast<int64_t>(half));
  EXPECT_GT(controls.fileBar.Position(), 0);
  EXPECT_LE(controls.fileBar.Position(), static_cast<int64_t>(half));
  EXPECT_EQ(run->progress.receivedAtSample, 0);
  EXPECT_EQ(ToUtf8(controls.downloadLabel.Caption()),
            "0 MB of 0 MB (" + std::to_string(half * 100 / total) + "%)");

  // Pieces within a second of the start never show a speed.
  run->progress.sampleTick = TransferProgress::Tick();
  std::string rest = sa.substr(half) + sb.substr(0, 100);
  ASSERT_EQ(Feed(*run, rest), rest.size());
  auto speed = controls.log.CallsOf("speedStatus");
  ASSERT_EQ(std::count_if(speed.begin(), speed.end(), [](auto& c) { return c.what == "caption"; }),
            1);
  EXPECT_EQ(controls.speedLabel.Caption(), u"");
  EXPECT_EQ(run->progress.receivedAtSample, 0);
  // The stream end moved the status line to the next file; the tag stays.
  EXPECT_EQ(controls.statusLabel.Caption(), u"Downloading b.dat");
  EXPECT_EQ(controls.statusLabel.Tag(), kTagDownloadingPath);
  EXPECT_EQ(controls.fileBar.Max(), files[1].size);
  EXPECT_LE(controls.fileBar.Position(), 100);
  EXPECT_EQ(controls.totalBar.Position(), static_cast<int64_t>(sa.size() + 100));

  // More than a second after the last sample: the speed of the interval appears.
  run->progress.sampleTick -= run->progress.tickFrequency + 1;
  const int64_t before = TransferProgress::Tick();
  rest = sb.substr(100);
  ASSERT_EQ(Feed(*run, rest), rest.size());
  EXPECT_EQ(run->progress.receivedAtSample, run->progress.received);
  EXPECT_EQ(run->progress.received, total);
  EXPECT_GE(run->progress.sampleTick, before);
  std::u16string shown = controls.speedLabel.Caption();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.find(u"B/s"), std::u16string::npos) << ToUtf8(shown);
  EXPECT_EQ(ToUtf8(controls.downloadLabel.Caption()), "0 MB of 0 MB (100%)");
  // The last file's bar stays full once its stream has ended.
  EXPECT_EQ(controls.fileBar.Position(), files[1].size);
  EXPECT_EQ(controls.fileBar.Max(), files[1].size);
  EXPECT_EQ(ReadFile("dir/a.dat"), a);
  EXPECT_EQ(ReadFile("b.dat"), b);

  // Every control changed on the window thread.
  for (auto& call : controls.log.Calls()) EXPECT_EQ(call.thread, link.ThreadId()) << call.control;
}

// Decoding streams ahead changes when a piece's work is done, never what is done: every body,
// however cut, leaves the same files, boxes, results and counts as writing each piece as it
// comes.
TEST_F(WriterTest, DecodingAheadEndsEveryTransferAsWritingPiecesAsTheyComeDoes) {
  const std::string contents[] = {Noise(3000, 31), Runs(300000, 32), "", Noise(20000, 33)};
  const std::u16string paths[] = {u"a.dat", u"b.dat", u"c.dat", u"d.dat"};
  const std::string names[] = {"a.dat", "b.dat", "c.dat", "d.dat"};
  std::string streams[4];
  for (size_t i = 0; i < 4; ++i) streams[i] = Compress(contents[i]);
  const std::string page = "<html><body>502 Bad Gateway</body></html>";
  std::string corrupt = streams[1];
  corrupt[corrupt.size() / 2] ^= 0x21;
  std::string damagedEnd = streams[3];
  damagedEnd[damagedEnd.size() - 7] ^= 0x10;
  // A stream start with nothing sound after it.
  const std::string falseStart = std::string("BZh9\x31\x41\x59\x26\x53\x59", 10) + "garbage!";

  LookaheadLimits tight;
  tight.maxOutput = 100000;    // b's output does not fit
  tight.maxStream = 10000;     // nor does d's stream
  tight.maxOutputHeld = 2000;  // nor a's output among those waiting
  tight.maxQueued = 1;
  struct Case {
    const char* name;
    std::string body;
    bool wrongDigestOfB = false;
  };
  const std::string all = streams[0] + streams[1] + streams[2] + streams[3];
  const Case cases[] = {
      {"whole batch", all},
      {"a digest that differs", all, true},
      {"damaged second stream", streams[0] + corrupt + streams[2] + streams[3]},
      {"error page after a stream", streams[0] + page},
      {"error page first", page + all},
      {"a false stream start between streams", streams[0] + falseStart + streams[1]},
      {"junk after the last record", all + "junk"},
      {"a stream after the last record", all + streams[0]},
      {"cut short", all.substr(0, all.size() - 20)},
      {"damaged end marker", streams[0] + streams[1] + streams[2] + damagedEnd},
      {"answer lacking the last files", streams[0] + streams[1]},
  };
  struct Outcome {
    bool failed = false;
    int result = 0;
    size_t position = 0;
    int mismatches = 0;
    int opened = 0;
    int64_t received = 0;
    bool open = false;
    std::vector<std::string> files;
    std::vector<std::u16string> boxes;
  };
  auto run = [&](const Case& c, const std::vector<size_t>& cuts, unsigned threads,
                 const LookaheadLimits& limits) {
    for (const auto& name : names) WriteFile(name, "old " + name);
    std::vector<File> files{Record(paths[0], contents[0]), Record(paths[1], contents[1]),
                            Record(paths[2], contents[2]), Record(paths[3], contents[3])};
    if (c.wrongDigestOfB) files[1].digest[0] ^= 1;
    test::MessageBoxRecorder boxes;
    // The writer's own decoder on the caller's thread: a damaged block is then found in the same
    // piece every time (decoding blocks on threads, it may show in the next piece).
    Writing writing(MakeParallelBz2Decoder(0));
    writing.writer.SetLookahead(threads, limits);
    writing.writer.Start(files);
    writing.writer.BeginInput();
    Outcome outcome;
    outcome.failed = !FeedCut(writing, c.body, cuts) || !writing.writer.EndInput();
    outcome.result = writing.writer.Result();
    outcome.position = writing.writer.Position();
    outcome.mismatches = writing.writer.DigestMismatches();
    outcome.opened = writing.opened;
    outcome.received = writing.received;
    outcome.open = writing.writer.IsOpen();
    writing.writer.Abandon();
    for (const auto& name : names) outcome.files.push_back(ReadFile(name));
    for (const auto& box : boxes.Boxes()) outcome.boxes.push_back(box.title + u"|" + box.text);
    EXPECT_TRUE(TemporaryFiles().empty());
    return outcome;
  };

  for (const Case& c : cases) {
    std::vector<size_t> ends;
    for (size_t at = 16384; at < c.body.size(); at += 16384) ends.push_back(at);
    std::mt19937 generator(11);
    std::uniform_int_distribution<size_t> offset(1, c.body.size() - 1);
    std::vector<size_t> random;
    for (int i = 0; i < 30; ++i) random.push_back(offset(generator));
    const std::pair<const char*, std::vector<size_t>> splits[] = {
        {"whole", {}}, {"16 KiB pieces", ends}, {"random", random}};
    for (const auto& [splitName, cuts] : splits) {
      const Outcome expected = run(c, cuts, 0, {});
      for (bool small : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + splitName + (small ? ", tight limits" : ""));
        const Outcome ahead = run(c, cuts, 2, small ? tight : LookaheadLimits{});
        EXPECT_EQ(ahead.failed, expected.failed);
        EXPECT_EQ(ahead.result, expected.result);
        EXPECT_EQ(ahead.position, expected.position);
        EXPECT_EQ(ahead.mismatches, expected.mismatches);
        EXPECT_EQ(ahead.opened, expected.opened);
        // Pieces decoded ahead count as they come: those of a transfer that fails count up to
        // where the failure is found, which may be later than where it lies.
        if (expected.failed) {
          EXPECT_GE(ahead.received, expected.received);
        } else {
          EXPECT_EQ(ahead.received, expected.received);
        }
        EXPECT_EQ(ahead.open, expected.open);
        EXPECT_TRUE(ahead.files == expected.files);
        EXPECT_TRUE(ahead.boxes == expected.boxes);
      }
    }
  }
}

TEST(FileProgressText, DecimalUnitsAndTruncatedPercent) {
  struct Case {
    int64_t received, total;
    const char* text;
  };
  const Case cases[] = {
      {1000000000, 1500000000, "1000 MB of 1.5 GB (66%)"},
      {1000000001, 1500000000, "1.0 GB of 1.5 GB (66%)"},
      {1500000000, 1500000000, "1.5 GB of 1.5 GB (100%)"},
      {0, 0, "0 MB of 0 MB (0%)"},
      {12345, 0, "0 MB of 0 MB (0%)"},
      {2600000, 1000000000, "3 MB of 1000 MB (0%)"},
      {999999999, 1000000000, "1000 MB of 1000 MB (99%)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToUtf8(FileProgressText(c.received, c.total)), c.text)
        << c.received << "/" << c.total;
}

}  // namespace
}  // namespace oak

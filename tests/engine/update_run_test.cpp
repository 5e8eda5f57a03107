/*
 * Drives complete update runs against a local HTTP server, with the checking and downloading
 * phases replaced by lambdas that record what they receive. A typical fixture test puts a manifest
 * named files.xml under serverRoot, calls Run, then examines the outcome, phaseLog, the controls'
 * call log, the recorded message boxes and the stored timestamp with its data.dat. Server faults,
 * logs and the stored timestamp last from one Run to the next inside a test, so loops over cases
 * reset what they compare. The closing tests skip Run and call the sink, the ordering and the
 * settings maker directly.
 */
#include "engine/update_run.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/loop_link.h"
#include "engine/text.h"
#include "engine/transfer.h"
#include "engine/update_config.h"
#include "platform/executable.h"
#include "support/update_run_fixture.h"

namespace oak {
namespace {

using test::HttpFault;

// Thirty-two hex digits, a form the manifest reader accepts. No file content has to match it,
// because the checking phase is replaced by a recorder.
const char* const kHash = "00112233445566778899aabbccddeeff";

// The timestamp goes in as text and is read as hexadecimal: "10" becomes 16. The entries are
// pasted in unchanged, so a test can pass an empty list or malformed elements.
std::string Manifest(const std::string& timestamp, const std::string& entries) {
  return "<files><header timestamp=\"" + timestamp + "\"/>" + entries + "</files>";
}

// Nothing is escaped, so a path with a quote or an ampersand would break the XML. The size is
// written in decimal, unlike the header's timestamp.
std::string Entry(const std::string& element, const std::string& path, int64_t size) {
  return "<" + element + " path=\"" + path + "\" hash=\"" + kHash + "\" size=\"" +
         std::to_string(size) + "\"/>";
}

// What the verification and download steps were handed, and where they ran.
struct PhaseLog {
  int checkCalls = 0;
  // Holds the value of the latest check. It is also false when no check ran, so checkCalls is what
  // tells those two cases apart.
  bool deep = false;
  std::thread::id checkThread;
  // Paths in the order the download phase received them. Runs append to it, so a test with several
  // runs must reset phaseLog between them.
  std::vector<std::u16string> downloadOrder;
  int downloadCalls = 0;
};

class UpdateRunTest : public test::UpdateRunFixture {
 protected:
  void SetUp() override {
    UpdateRunFixture::SetUp();
    // The game executable's folder, where data.dat goes; the download phase makes it in real runs.
    std::filesystem::create_directory(client.Path() / "system");
  }

  // The lambdas hold a pointer to the test object and must not outlive it. No self-update phase is
  // set here; the test with a self entry adds its own.
  RunPhases Phases(bool downloadSucceeds = true) {
    RunPhases phases;
    phases.checkFiles = [this](RunReporter&, std::vector<File>&, bool deep) {
      ++phaseLog.checkCalls;
      phaseLog.deep = deep;
      phaseLog.checkThread = std::this_thread::get_id();
    };
    // downloadSucceeds is captured by value because the parameter is gone by the time the run
    // calls this lambda.
    phases.downloadFiles = [this, downloadSucceeds](const UpdateConfig&, TransferSession&,
                                                    StreamWriter&, RunReporter&,
                                                    std::vector<File>& files) {
      ++phaseLog.downloadCalls;
      for (auto& file : files) phaseLog.downloadOrder.push_back(file.path);
      // The message is empty and the code 0, so the outcome alone decides whether the run goes on
      // to store the new timestamp.
      return RunResult{downloadSucceeds ? RunOutcome::kUpdated : RunOutcome::kFailed, {}, 0};
    };
    return phases;
  }

  PhaseLog phaseLog;
};

TEST_F(UpdateRunTest, FetchesTheManifestAndHandsItsEntriesOn) {
  // The small file is listed first. 20000000 bytes is above the limit of 10485760 and 100 is not,
  // so the download order must come out as the reverse of the manifest's.
  serverRoot.Write("files.xml", Manifest("10", Entry("critical", "system\\l2.exe", 100) +
                                                   Entry("file", "maps\\a.map", 20000000)));
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kUpdated);
  EXPECT_TRUE(boxes.Boxes().empty());

  // The manifest came from files.xml below the address.
  auto requests = server.Requests();
  // A fatal check, since the next lines index into the vector.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "files.xml");

  EXPECT_EQ(phaseLog.checkCalls, 1);
  EXPECT_TRUE(phaseLog.deep);  // 0x10 is newer than the stored 0
  // On the thread that runs the run, never the window thread.
  EXPECT_EQ(phaseLog.checkThread, std::this_thread::get_id());
  EXPECT_NE(phaseLog.checkThread, link.ThreadId());
  // The big file went first.
  EXPECT_EQ(phaseLog.downloadOrder,
            (std::vector<std::u16string>{u"maps\\a.map", u"system\\l2.exe"}));

  // Every control changed on the window thread.
  auto calls = controls.log.Calls();
  ASSERT_FALSE(calls.empty());
  for (auto& call : calls) EXPECT_EQ(call.thread, link.ThreadId()) << call.control;

  // The buttons go off first and on last; the status shows message 8 with its tag.
  EXPECT_EQ(calls.front().control, "StartBtn");
  // Enabled states are logged as numbers: 0 for off, 1 for on.
  EXPECT_EQ(calls.front().value, 0);
  EXPECT_EQ(calls.back().control, "FullCheckBtn");
  EXPECT_EQ(calls.back().value, 1);
  auto status = controls.log.CallsOf("lblStatus");
  // Later status changes follow these two, so just the first pair is pinned: the tag is set before
  // its text.
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[0].what, "tag");
  EXPECT_EQ(status[0].value, 8);
  EXPECT_EQ(status[1].text, u"Downloading updates list");

  // The announced length set both bars to 0 of that length before the body arrived.
  int64_t length = static_cast<int64_t>(serverRoot.Read("files.xml").size());
  auto total = controls.log.CallsOf("total_progress");
  // The first three calls are position 0, maximum length, position length. The third already
  // equals the full length because this small body comes in one piece.
  ASSERT_GE(total.size(), 3u);
  EXPECT_EQ(total[0].what, "position");
  EXPECT_EQ(total[0].value, 0);
  EXPECT_EQ(total[1].what, "max");
  EXPECT_EQ(total[1].value, length);
  EXPECT_EQ(total[2].value, length);  // the whole body arrived

  // The end of the run: bars at 1 of 1, labels hidden, taskbar without progress.
  EXPECT_EQ(controls.fileBar.Position(), 1);
  EXPECT_EQ(controls.fileBar.Max(), 1);
  EXPECT_EQ(controls.totalBar.Position(), 1);
  EXPECT_EQ(controls.totalBar.Max(), 1);
  EXPECT_FALSE(controls.downloadLabel.Visible());
  EXPECT_FALSE(controls.speedLabel.Visible());
  EXPECT_EQ(controls.log.CallsOf("taskbar").back().what, "state");
  EXPECT_EQ(controls.log.CallsOf("taskbar").back().value, TaskbarView::kNoProgress);
}

// Two decisions are checked together. The check is deep when the manifest is newer or a full check
// was asked for; the timestamp is stored and data.dat written when the manifest is newer and the
// download succeeded.
TEST_F(UpdateRunTest, DeepCheckDecisionAndTimestampFile) {
  struct Case {
    const char* name;
    bool fullCheck;
    const char* manifestTimestamp;
    // Put straight into the stored settings; no data.dat is prepared for the run to read.
    int64_t storedBefore;
    bool downloadSucceeds;
    bool deep;
    int64_t storedAfter;  // also what data.dat must hold, when it is written
    bool written;
  };
  // With 5 stored, "6" is newer, so the check is deep and 6 is stored, unless the download fails
  // and 5 stays. A full check with "5" is deep too, but 5 is not newer than 5, so nothing is
  // written. Sixteen Fs read as a signed 64-bit number give -1, which is less than 0, so that
  // manifest counts as old.
  const Case cases[] = {
      {"same timestamp: quick, nothing written", false, "5", 5, true, false, 5, false},
      {"newer: deep, written", false, "6", 5, true, true, 6, true},
      {"newer but download failed", false, "6", 5, false, true, 5, false},
      {"full check, same timestamp", true, "5", 5, true, true, 5, false},
      {"no data.dat yet", false, "1", 0, true, true, 1, true},
      {"sixteen Fs are older than 0", false, "FFFFFFFFFFFFFFFF", 0, true, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case wrote, so that the existence check below speaks for this case.
    // Removing a file that is not there is no error.
    std::filesystem::remove(client.Path() / "system" / "data.dat");
    serverRoot.Write("files.xml", Manifest(c.manifestTimestamp, Entry("file", "a.dat", 3)));
    stored.timestamp = c.storedBefore;
    phaseLog = {};
    RunSettings settings = Settings();
    settings.fullCheck = c.fullCheck;
    Run(settings, Phases(c.downloadSucceeds));
    EXPECT_EQ(phaseLog.deep, c.deep);
    EXPECT_EQ(stored.timestamp, c.storedAfter);
    // data.dat lies in the game executable's folder.
    auto dataFile = client.Path() / "system" / "data.dat";
    ASSERT_EQ(std::filesystem::exists(dataFile), c.written);
    if (c.written) {
      std::string bytes = client.Read("system/data.dat");
      // The timestamp is stored as a 64-bit number, lowest byte first: 6 becomes 06 followed by
      // seven zero bytes.
      ASSERT_EQ(bytes.size(), 8u);
      // The expected values are below 256, so the lowest byte carries the whole number. The cast
      // keeps a byte above 127 from turning negative.
      EXPECT_EQ(static_cast<unsigned char>(bytes[0]), c.storedAfter);
    }
  }
}

TEST_F(UpdateRunTest, TheRunShowsWhatTheManifestReaderRefusedAndGoesOnWithTheRest) {
  // An unsafe path and a missing hash, then an element cut short: the parser's error is shown
  // first, then each refused entry once, and the good entry still reaches the download.
  serverRoot.Write("files.xml",
                   Manifest("10", Entry("file", "..\\evil.dll", 3) + "<file path=\"nohash.dat\"/>" +
                                      Entry("file", "good.dat", 3)) +
                       "<file path=\"");
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kUpdated);
  auto shown = boxes.Boxes();
  // The parser's own error, the unsafe path and the missing hash, in that order. The first text is
  // not compared, since its wording comes from the parser.
  ASSERT_EQ(shown.size(), 3u);
  for (const auto& box : shown) {
    EXPECT_EQ(box.title, u"Error in XML file!");
    EXPECT_EQ(box.icon, platform::MessageIcon::Error);
  }
  EXPECT_EQ(shown[1].text, u"Refused a file outside the game folder: \"..\\evil.dll\"");
  EXPECT_EQ(shown[2].text, u"No valid hash for \"nohash.dat\"");
  EXPECT_EQ(phaseLog.downloadOrder, (std::vector<std::u16string>{u"good.dat"}));
}

// A manifest path that fills the conversion buffer is a warning of the run, shown by its
// front-end; the entry itself goes on.
TEST_F(UpdateRunTest, AManifestPathThatFillsItsBufferIsAWarningOfTheRun) {
  // An 'a' takes one UTF-16 unit, so characters and units count the same here. Two units below the
  // buffer size already counts as too long, yet the path must reach the download uncut, as the
  // last check shows.
  const std::string longName(kConversionBufferUnits - 2, 'a');
  serverRoot.Write("files.xml", Manifest("10", Entry("file", longName, 3)));
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kUpdated);
  auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, u"Warning");
  EXPECT_EQ(shown[0].text, u"Too long: \"" + ToWide(longName) + u"\"");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
  EXPECT_EQ(phaseLog.downloadOrder, (std::vector<std::u16string>{ToWide(longName)}));
}

TEST_F(UpdateRunTest, UnreachableServerEndsTheRunWithMessage3) {
  // A port that was just free: nothing listens there any more.
  std::string url;
  {
    test::TempFolder empty;
    test::TestHttpServer gone(empty.Path());
    // Copied out of the block, because the server is destroyed at its closing brace and the
    // address is needed afterwards.
    url = gone.BaseUrl();
  }
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings(url), Phases()), RunOutcome::kFailed);
  EXPECT_EQ(result.code, CURLE_COULDNT_CONNECT);
  // The result carries the short message with the address, while the box below shows the cause as
  // its text.
  EXPECT_EQ(ToUtf8(result.message), "Unable to download " + url + "files.xml");
  auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(ToUtf8(shown[0].text),
            url + "files.xml: the server refused the connection, or is not running");
  EXPECT_EQ(shown[0].title, u"Unable to download...");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
  EXPECT_EQ(controls.statusLabel.Tag(), 3);
  EXPECT_EQ(controls.statusLabel.Caption(), u"Could not update files");
  EXPECT_EQ(phaseLog.checkCalls, 0);
  // Both buttons come back on after this failure, so the player can start another run without
  // restarting the launcher.
  EXPECT_TRUE(controls.start.Enabled());
  EXPECT_TRUE(controls.fullCheck.Enabled());
  EXPECT_EQ(controls.fileBar.Position(), 1);
  EXPECT_EQ(controls.fileBar.Max(), 1);
  EXPECT_EQ(controls.totalBar.Position(), 1);
  EXPECT_EQ(controls.totalBar.Max(), 1);
  EXPECT_FALSE(controls.downloadLabel.Visible());
  EXPECT_FALSE(controls.speedLabel.Visible());
}

TEST_F(UpdateRunTest, BrokenTransfersOfTheManifestFailLikeAnUnreachableServer) {
  serverRoot.Write("files.xml", Manifest("10", Entry("file", "a.dat", 3)));
  // One fault resets the connection, the other stops after 10 bytes of the body. The second must
  // be caught as a short transfer; passed on to the parser, those 10 bytes would show up as an XML
  // error with another box title.
  for (HttpFault fault : {HttpFault::Reset(), HttpFault::CutAfter(10)}) {
    server.ClearFaults();
    server.SetFault("files.xml", fault);
    phaseLog = {};
    test::MessageBoxRecorder boxes;
    EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kFailed);
    // The two faults may give different transfer codes, so the test asks just for something other
    // than success.
    EXPECT_NE(result.code, CURLE_OK);
    EXPECT_EQ(controls.statusLabel.Tag(), 3);
    EXPECT_EQ(phaseLog.checkCalls, 0);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, u"Unable to download...");
  }
}

TEST_F(UpdateRunTest, ManifestWithoutLengthOrSlowStillArrivesWhole) {
  serverRoot.Write("files.xml", Manifest("10", Entry("file", "a.dat", 3)));
  // Without an announced length there is no total to set the bars to, and a slow body may come in
  // many pieces. Either way the parser must get the complete text, which the one recorded path
  // proves.
  for (HttpFault fault :
       {HttpFault::NoContentLength(), HttpFault::Slow(16, std::chrono::milliseconds(1))}) {
    server.ClearFaults();
    server.SetFault("files.xml", fault);
    phaseLog = {};
    EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kUpdated);
    EXPECT_EQ(phaseLog.downloadOrder, (std::vector<std::u16string>{u"a.dat"}));
  }
}

// A wrong address, or a web server's own page: the run says so with the address, and ends so
// that the player can try again.
TEST_F(UpdateRunTest, AnAnswerThatIsNotTheListEndsTheRunWithItsCause) {
  struct Case {
    const char* name;
    // Prepares the server for the case, either with a fault or with other content in files.xml.
    std::function<void()> serve;
    // The text expected right after the base address. It is searched for inside the box text, so
    // more words may stand around it.
    const char* cause;
  };
  // The welcome page starts with a line break, so white space before the doctype must not hide
  // that it is HTML. The last case is well-formed XML with another root element and gets a
  // different message from the HTML pages.
  const Case cases[] = {
      {"an HTML error page", [&] { server.SetFault("files.xml", HttpFault::HtmlError(500)); },
       "files.xml: the server sent a web page (HTML) instead of the file list (it answered 500)"},
      {"a welcome page",
       [&] { serverRoot.Write("files.xml", "\n<!DOCTYPE html><html><body>Welcome</body></html>"); },
       "files.xml: the server sent a web page (HTML) instead of the file list; is the update "
       "address right?"},
      {"XML that is not the list", [&] { serverRoot.Write("files.xml", "<rss><channel/></rss>"); },
       "files.xml: the server's answer is not the file list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before serve(): otherwise the 500 answer of the first case would still be given in
    // the later ones, whatever files.xml holds.
    server.ClearFaults();
    c.serve();
    test::MessageBoxRecorder boxes;
    EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kFailed);
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, u"Error in XML file!");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
    EXPECT_NE(ToUtf8(shown[0].text).find(server.BaseUrl() + c.cause), std::string::npos)
        << ToUtf8(shown[0].text);
    EXPECT_EQ(phaseLog.checkCalls, 0);
    EXPECT_EQ(controls.statusLabel.Caption(), u"Could not update files");
    EXPECT_TRUE(controls.start.Enabled());
    EXPECT_TRUE(controls.fullCheck.Enabled());
    EXPECT_EQ(controls.totalBar.Max(), 1);
  }
}

TEST_F(UpdateRunTest, ATimestampFileThatCannotBeWrittenEndsTheRunThroughItsHandler) {
  serverRoot.Write("files.xml", Manifest("10", ""));
  // A file where the game's folder should be: data.dat cannot be written.
  std::filesystem::remove(client.Path() / "system");
  // A plain file in the folder's place makes the write fail even for root, which a folder without
  // write permission would not.
  client.Write("system", "not a folder");
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kFailed);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].text.find(u"data.dat"), std::u16string::npos);
  // The download phase had succeeded: the failure after it is what the run reports.
  EXPECT_EQ(result.message, boxes.Boxes()[0].text);
  // The old value stays, so the next run sees the same manifest as newer and tries again.
  EXPECT_EQ(stored.timestamp, 0);
  // The run still ends so that the player can try again.
  EXPECT_EQ(controls.statusLabel.Caption(), u"Could not update files");
  EXPECT_TRUE(controls.fullCheck.Enabled());
}

TEST_F(UpdateRunTest, ANewerManifestWithNothingToDownloadMakesTheGameFolderForDataDat) {
  serverRoot.Write("files.xml", Manifest("10", ""));
  // Takes away the folder made in SetUp, so the run has to create it before it can write data.dat.
  std::filesystem::remove(client.Path() / "system");
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kUpdated);
  EXPECT_EQ(stored.timestamp, 16);
  // The length 8 is given because a plain literal would end at its first zero byte. Hexadecimal
  // "10" is 16, stored lowest byte first.
  EXPECT_EQ(client.Read("system/data.dat"), std::string("\x10\0\0\0\0\0\0\0", 8));
}

TEST_F(UpdateRunTest, AMessageIndexOutsideTheListEndsTheRunThroughItsHandler) {
  serverRoot.Write("files.xml", Manifest("10", ""));
  // Leaves two entries, so index 8, the first status message of a run, lies outside the list.
  messages.Replace({u"font", u"one"});
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kFailed);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // On this path the start button stays off, unlike after a failed download of the manifest.
  EXPECT_FALSE(controls.start.Enabled());
}

TEST_F(UpdateRunTest, AnErrorInsideATransferCallbackEndsTheRunThroughItsHandler) {
  // The byte-count label fails while the manifest arrives: the error must leave the transfer
  // library's callback as a stopped transfer and reach the run's handler afterwards.
  struct FailingLabel : test::RecordingLabel {
    using RecordingLabel::RecordingLabel;
    void SetCaption(const std::u16string&) override { throw std::runtime_error("label broke"); }
  };
  serverRoot.Write("files.xml", Manifest("10", Entry("file", "a.dat", 3)));
  // Writes to the same log as the other controls and throws when its caption is set.
  FailingLabel failing("downloadStatus", controls.log);
  RunSettings settings = Settings();
  settings.views.downloadLabel = &failing;
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(settings, Phases()), RunOutcome::kFailed);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // The exact text shows that the original exception came through, not a general transfer error
  // made from the stopped download.
  EXPECT_EQ(boxes.Boxes()[0].text, u"label broke");
  EXPECT_EQ(phaseLog.checkCalls, 0);
  EXPECT_FALSE(controls.start.Enabled());
}

TEST_F(UpdateRunTest, SelfEntryGoesToTheSelfUpdateFirst) {
  // The self entry's hash is no valid one, yet the entry must be handed to the self-update phase
  // as it stands.
  serverRoot.Write("files.xml", Manifest("10", "<self path=\"launcher\" hash=\"x\" size=\"9\"/>" +
                                                   Entry("file", "a.dat", 3)));
  struct Case {
    RunOutcome result;  // of the self-update; kNotEnded: the launcher is current
    RunOutcome outcome;
    bool gameFilesChecked;
    bool buttonsEnabled;
  };
  // The run stops after a finished or failed self-update, and of those two only the failure turns
  // the buttons back on. kNotEnded lets it continue with the game files as in a run without a self
  // entry.
  const Case cases[] = {
      {RunOutcome::kSelfUpdated, RunOutcome::kSelfUpdated, false, false},
      {RunOutcome::kFailed, RunOutcome::kFailed, false, true},
      {RunOutcome::kNotEnded, RunOutcome::kUpdated, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    phaseLog = {};
    // Without this, the last StartBtn call could be one left over from the case before.
    controls.log.Clear();
    // Built anew for each case because the phases are moved into Run.
    RunPhases phases = Phases();
    std::vector<SelfEntry> seen;
    phases.selfUpdate = [&](const UpdateConfig&, TransferSession&, StreamWriter&, RunReporter&,
                            const SelfEntry& self) {
      seen.push_back(self);
      return RunResult{c.result, {}, 0};
    };
    EXPECT_EQ(Run(Settings(), std::move(phases)), c.outcome);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "launcher");
    EXPECT_EQ(seen[0].size, 9);
    EXPECT_EQ(phaseLog.checkCalls, c.gameFilesChecked ? 1 : 0);
    EXPECT_EQ(controls.log.CallsOf("StartBtn").back().value, c.buttonsEnabled);
    if (c.gameFilesChecked) {
      EXPECT_EQ(phaseLog.downloadOrder.front(), u"a.dat");
    }
  }
}

TEST_F(UpdateRunTest, BackupFolderIsEmptiedOnlyBeforeADeepCheck) {
  serverRoot.Write("files.xml", Manifest("5", Entry("file", "a.dat", 3)));
  // With 5 stored the manifest's 5 is not newer and the check is quick, so the old backup must
  // survive. With 4 stored it is newer and the check is deep.
  for (int64_t storedBefore : {5, 4}) {
    SCOPED_TRACE(storedBefore);
    // Written again for each case and nested one folder deep, so the emptying has to be recursive.
    client.Write("backup/old/file.txt", "x");
    stored.timestamp = storedBefore;
    RunSettings settings = Settings();
    settings.backup = true;
    Run(settings, Phases());
    bool deep = storedBefore < 5;
    // The folder itself remains in both cases; a deep check removes just what is in it.
    EXPECT_TRUE(std::filesystem::is_directory(client.Path() / "backup"));
    EXPECT_EQ(std::filesystem::is_empty(client.Path() / "backup"), deep);
  }
}

TEST_F(UpdateRunTest, WithoutTaskbarTheRunStillEnds) {
  serverRoot.Write("files.xml", Manifest("5", ""));
  // A null taskbar is a permitted state, and the run has to leave out its taskbar updates.
  controls.taskbar = nullptr;
  EXPECT_EQ(Run(Settings(), Phases()), RunOutcome::kUpdated);
  EXPECT_TRUE(controls.log.CallsOf("taskbar").empty());
  EXPECT_TRUE(controls.start.Enabled());
}

TEST_F(UpdateRunTest, ManifestProgressTexts) {
  RunReporter reporter(controls.Targets(), &messages, link, test::ShowAsBox, nullptr);
  ManifestSink sink(kManifestMaxBytes, reporter);
  // Content-Length in exact case only.
  sink.Header("content-length: 52000\r\n");
  // Still the starting maximum: the lower-case header was ignored.
  EXPECT_EQ(controls.totalBar.Max(), 100);
  sink.Header("Content-Length: 52000\r\n");
  EXPECT_EQ(controls.fileBar.Max(), 52000);
  EXPECT_EQ(controls.totalBar.Max(), 52000);
  EXPECT_EQ(controls.totalBar.Position(), 0);
  sink.Header("Content-Length: none\r\n");
  // A length that is not a number leaves the earlier 52000 in place.
  EXPECT_EQ(controls.totalBar.Max(), 52000);

  std::string piece(12345, 'x');
  // Moves the last speed sample back by one second's worth of ticks, so the write below has a
  // known time span to divide by.
  reporter.progress.sampleTick =
      TransferProgress::Tick() - reporter.progress.tickFrequency;  // one second ago
  EXPECT_TRUE(sink.Write(piece.data(), piece.size()));
  EXPECT_EQ(sink.Text(), piece);
  // 52000 bytes are 0.052 MB at a million bytes to the MB and round to 0.1. With 1048576 they
  // would be 0.0496 and show as 0.0.
  EXPECT_EQ(controls.downloadLabel.Caption(), u"0.0 MB of 0.1 MB");
  EXPECT_EQ(controls.totalBar.Position(), 12345);
  // About 12345 bytes in about one second.
  EXPECT_EQ(controls.speedLabel.Caption().substr(0, 2), u"12");
  EXPECT_NE(controls.speedLabel.Caption().find(u"KB/s"), std::u16string::npos);
}

TEST(PutBigFilesFirst, MovesBigRecordsForwardKeepingTheirOrder) {
  auto make = [](std::u16string path, int64_t size) {
    File file;
    file.path = std::move(path);
    file.size = size;
    return file;
  };
  // 10485760 is exactly the limit and does not count as big; one byte more does.
  std::vector<File> files{make(u"s1", 5), make(u"b1", 10485761), make(u"s2", 10485760),
                          make(u"b2", 20000000)};
  PutBigFilesFirst(files);
  std::vector<std::u16string> order;
  for (auto& file : files) order.push_back(file.path);
  // Big files keep their order among themselves, but small ones may not. Swapping b1 to the front
  // gives b1, s1, s2, b2; swapping b2 into second place then gives b1, b2, s2, s1.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"b1", u"b2", u"s2", u"s1"}));

  std::vector<File> empty;
  PutBigFilesFirst(empty);
  EXPECT_TRUE(empty.empty());
  std::vector<File> allBig{make(u"a", kBigFileSize + 1), make(u"b", kBigFileSize + 2)};
  PutBigFilesFirst(allBig);
  EXPECT_EQ(allBig[0].path, u"a");
}

// The update address is checked once, where every front-end makes its run's settings: without a
// final "/" no run is made, and the problem says why.
TEST(MakeUpdateConfig, AddressWithoutFinalSlashGivesTheProblemInsteadOfARun) {
  struct Case {
    const char16_t* url;
    std::vector<std::u16string> mirrors;
    bool accepted;
  };
  // An empty address is refused by the same rule, since it has no final slash. In the last case a
  // single bad mirror is enough to refuse otherwise good settings.
  for (const Case& c :
       {Case{u"http://127.0.0.1/update", {}, false}, Case{u"", {}, false},
        Case{u"http://127.0.0.1/update/", {}, true},
        Case{u"http://127.0.0.1/update/", {u"http://m1.test/", u"http://m2.test/l2/"}, true},
        // A mirror is held to the same rule.
        Case{u"http://127.0.0.1/update/", {u"http://m1.test/", u"http://m2.test/l2"}, false}}) {
    SCOPED_TRACE(ToUtf8(c.url) + " with " + std::to_string(c.mirrors.size()) + " mirrors");
    Settings stamped;
    stamped.updateUrl = c.url;
    stamped.mirrors = c.mirrors;
    stamped.gamePath = u"system\\l2.exe";
    stamped.skipHostVerify = true;
    stamped.publicKey = u"key";
    // The two flags are fullCheck and backup, in that order. They differ here so that a mix-up
    // would show in the checks below.
    std::variant<UpdateConfig, Problem> made = MakeUpdateConfig(stamped, true, false);
    if (!c.accepted) {
      const Problem* problem = std::get_if<Problem>(&made);
      ASSERT_NE(problem, nullptr);
      EXPECT_EQ(problem->text, u"Address is not ending with \"/\"! (Did you use Packsmith?)");
      EXPECT_EQ(problem->title, u"Error");
      EXPECT_EQ(problem->level, ProblemLevel::kError);
      continue;
    }
    const UpdateConfig* run = std::get_if<UpdateConfig>(&made);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->updateUrl, c.url);
    EXPECT_EQ(run->mirrors, c.mirrors);
    EXPECT_EQ(run->gamePath, stamped.gamePath);
    EXPECT_TRUE(run->fullCheck);
    EXPECT_FALSE(run->backup);
    EXPECT_TRUE(run->skipHostVerify);
    // Not set above, so it must keep its default. This shows that the host and peer flags are
    // carried over separately.
    EXPECT_FALSE(run->skipPeerVerify);
    EXPECT_EQ(run->publicKey, u"key");
  }
}

}  // namespace
}  // namespace oak

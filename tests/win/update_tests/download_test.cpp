// Downloading and staging against a client that serves canned responses:
// the size limit, the status, exclusive creation, cancellation, and that
// every failure leaves no staging folder behind.
#include "update/install.h"

#include <functional>

#include "common.h"
#include "platform/files.h"
#include "platform/process.h"
#include "update/paths.h"
#include "update/pe.h"

namespace kavrimot::update {
namespace {

// A response of the given status whose body is the bytes of `content`
// followed by zeros up to `length` bytes, delivered in pieces.
class fakeServer final : public httpClient {
 public:
  int status = 200;
  // -1 stands for a response that declares none; send passes the value on as it is, whatever the
  // body's real size.
  int64_t declared = -1;  // the Content-Length the response declares
  std::vector<uint8_t> content;
  // A lower bound only: the body has max(length, content.size()) bytes, so a smaller value does
  // not cut content short.
  uint64_t length = 0;
  error failure;
  std::function<void(uint64_t sent)> onPiece;  // after each piece
  std::vector<httpRequest> seen;

  // The tests lean on the order here. A transport failure returns with statusOut still 0, while
  // the status and the declared length are filled in before the first piece, so that the caller's
  // sink can refuse on either with nothing kept.
  error send(const httpRequest& request, int& statusOut, const httpBodySink& sink) override {
    seen.push_back(request);
    statusOut = 0;
    if (failure) return failure;
    statusOut = status;
    if (request.declaredLength) *request.declaredLength = declared;
    std::vector<char> piece(1 << 20);
    const uint64_t total = std::max<uint64_t>(length, content.size());
    for (uint64_t sent = 0; sent < total;) {
      // Checked only before a piece. A cancel made by onPiece after the last piece goes unnoticed
      // here, and send reports success.
      if (stopped(request.cancel)) return error::kind("http cancelled");
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), total - sent));
      // The buffer is reused, so the bytes past the end of content are set to zero each time.
      for (size_t i = 0; i < n; ++i) piece[i] = sent + i < content.size() ? static_cast<char>(content[sent + i]) : 0;
      // A refusing sink ends the transfer before sent grows, so onPiece does not count the refused
      // piece.
      if (error e = sink(piece.data(), n)) return e;
      sent += n;
      if (onPiece) onPiece(sent);
    }
    return {};
  }
};

fakeServer serving(const std::string& file) {
  fakeServer s;
  s.content = test::readBytes(file);
  return s;
}

TEST(UpdateDownload, TheBodyIsStreamedThroughTheSizeLimit) {
  test::tempDir dir;
  cancelToken never;
  // A valid program padded to exactly the limit is accepted (no declared
  // length here: the client tells none).
  fakeServer full = serving(test::fixture("fixture-104.exe"));
  // largestUpdate is 134217728 bytes, so this body arrives in 128 full pieces of 1 MiB, with the
  // program's bytes at the front and zeros behind.
  full.length = largestUpdate;
  const std::string target = dir.file("download.exe");
  // An error converts to true when something failed, so ASSERT_FALSE means success.
  ASSERT_FALSE(downloadUpdate(never, target, "1.0.4", {full, "https://kavrimot.example"}));
  EXPECT_EQ(std::filesystem::file_size(test::fromUTF8(target)), largestUpdate);
  ASSERT_EQ(full.seen.size(), 1u);
  EXPECT_EQ(full.seen[0].url, "https://kavrimot.example/mastering/kavrimot-mastering.exe");
  using header = std::pair<std::string, std::string>;
  EXPECT_EQ(full.seen[0].headers, std::vector<header>{header("Cache-Control", "no-cache")});
  // Compares addresses: the caller's own token has to reach the client, otherwise cancelling it
  // could not stop a running transfer.
  EXPECT_EQ(full.seen[0].cancel, &never);

  // One byte more: read up to one over the limit, and no further.
  fakeServer over = full;
  over.length = largestUpdate + 1 + (8 << 20);
  uint64_t sentAtStop = 0;
  over.onPiece = [&](uint64_t sent) { sentAtStop = sent; };
  const std::string target2 = dir.file("over.exe");
  EXPECT_EQ(downloadUpdate(never, target2, "1.0.4", {over, ""}).text(), "invalid update size");
  // After 128 pieces exactly 134217728 bytes are sent, and the 129th crosses the limit. Refusing
  // that piece leaves sentAtStop at 134217728; taking it and refusing the next leaves 135266304,
  // just below the bound of 135266305. The 8 MiB of surplus make a transfer that runs on visible.
  EXPECT_LT(sentAtStop, largestUpdate + (1 << 20) + 1);
  // On this failure downloadUpdate leaves its file behind, cut at 134217729 bytes; removing it
  // falls to the caller.
  EXPECT_EQ(std::filesystem::file_size(test::fromUTF8(target2)), largestUpdate + 1);

  // Status 200 without a body: total is 0 and the sink is not called at all, so the refusal has to
  // come after send returns.
  fakeServer empty;
  EXPECT_EQ(downloadUpdate(never, dir.file("empty.exe"), "1.0.4", {empty, ""}).text(), "invalid update size");
}

TEST(UpdateDownload, AnotherStatusOrATransportErrorCreatesNoFile) {
  test::tempDir dir;
  cancelToken never;
  fakeServer missing = serving(test::fixture("fixture-104.exe"));
  missing.status = 404;
  missing.declared = 9;
  EXPECT_EQ(downloadUpdate(never, dir.file("d.exe"), "1.0.4", {missing, ""}).text(),
            "update response status 404, content length 9");
  // A declared length over the limit is refused before any of the body is kept.
  fakeServer huge = serving(test::fixture("fixture-104.exe"));
  huge.declared = largestUpdate + 1;
  // The name d.exe is used again by the later calls. That works only while a failure creates
  // nothing, since an existing target would give platform::errSystem instead of the expected
  // error.
  EXPECT_EQ(downloadUpdate(never, dir.file("d.exe"), "1.0.4", {huge, ""}).text(),
            "update response status 200, content length 134217729");
  huge.declared = largestUpdate;
  huge.length = largestUpdate;
  EXPECT_FALSE(downloadUpdate(never, dir.file("ok.exe"), "1.0.4", {huge, ""}));
  // The one accepted file is removed so that the folder can be expected empty at the end.
  std::filesystem::remove(test::fromUTF8(dir.file("ok.exe")));
  fakeServer moved;
  moved.status = 302;
  EXPECT_TRUE(downloadUpdate(never, dir.file("d.exe"), "1.0.4", {moved, ""}).is(errUpdateStatus));
  fakeServer down;
  down.failure = error::kind("connection refused");
  EXPECT_EQ(downloadUpdate(never, dir.file("d.exe"), "1.0.4", {down, ""}).text(), "connection refused");
  EXPECT_TRUE(dir.names().empty());
}

TEST(UpdateDownload, AnExistingFileIsNeverOverwritten) {
  test::tempDir dir;
  cancelToken never;
  const std::string target = dir.file("download.exe");
  test::writeBytes(target, {'o', 'l', 'd'});
  fakeServer ok = serving(test::fixture("fixture-104.exe"));
  EXPECT_TRUE(downloadUpdate(never, target, "1.0.4", {ok, ""}).is(platform::errSystem));
  EXPECT_EQ(test::readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(copyUpdateHelper(test::fixture("fixture-103.exe"), target).is(platform::errSystem));
  EXPECT_EQ(test::readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // With a free name the same copy succeeds, so the refusal above came from the existing file.
  ASSERT_FALSE(copyUpdateHelper(test::fixture("fixture-103.exe"), dir.file("updater.exe")));
  EXPECT_EQ(test::readBytes(dir.file("updater.exe")), test::readBytes(test::fixture("fixture-103.exe")));
}

// The staging folders beside this test program.
std::vector<std::string> stagingFolders() {
  std::string self;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and do not
  // compile in a function that returns a vector.
  EXPECT_FALSE(platform::executablePath(self));
  std::vector<std::string> found;
  // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
  for (const auto& entry : std::filesystem::directory_iterator(test::fromUTF8(platform::folderOf(self))))
    if (test::toUTF8(entry.path().filename()).rfind(stagingPrefix, 0) == 0) found.push_back(test::toUTF8(entry.path()));
  return found;
}

TEST(UpdateDownload, PreparingStagesTheDownloadAndTheUpdaterBesideTheProgram) {
  ASSERT_TRUE(stagingFolders().empty());
  cancelToken never;
  fakeServer ok = serving(test::fixture("fixture-104.exe"));
  std::string staging;
  ASSERT_FALSE(prepareUpdate(never, "1.0.4", staging, {ok, ""}));
  EXPECT_EQ(stagingFolders(), std::vector<std::string>{staging});
  std::string self;
  ASSERT_FALSE(platform::executablePath(self));
  EXPECT_TRUE(updateSibling(self, staging));
  EXPECT_EQ(test::readBytes(platform::joinPath(staging, "download.exe")), ok.content);
  // The updater is a copy of the running executable, which here is this test program and not a
  // fixture.
  EXPECT_EQ(test::readBytes(platform::joinPath(staging, "updater.exe")), test::readBytes(self));
  // The folder lies beside the test program, not in a tempDir, so it has to be removed here; other
  // tests expect to find none.
  cleanUpdateDir(staging);
  EXPECT_TRUE(stagingFolders().empty());
}

TEST(UpdateDownload, EveryFailureRemovesTheStagingFolder) {
  struct example {
    const char* what;
    // Runs after the server has been filled with fixture-104.exe, so an example changes only what
    // makes it fail.
    std::function<void(fakeServer&, cancelToken&)> setUp;
    std::string version;
  };
  const example examples[] = {
      {"404", [](fakeServer& s, cancelToken&) { s.status = 404; }, "1.0.4"},
      {"empty", [](fakeServer& s, cancelToken&) { s.content.clear(); }, "1.0.4"},
      {"oversize", [](fakeServer& s, cancelToken&) { s.length = largestUpdate + 1; }, "1.0.4"},
      {"version mismatch", [](fakeServer&, cancelToken&) {}, "1.0.5"},
      {"not a GUI program",
       [](fakeServer& s, cancelToken&) { s.content = test::readBytes(test::fixture("probe.exe")); }, "1.0.4"},
      {"cancelled during the transfer",
       [](fakeServer& s, cancelToken& c) {
         // At least eight pieces: the token is cancelled after the first, and send stops before
         // the second.
         s.length = 8 << 20;
         s.onPiece = [&c](uint64_t) { c.cancel(); };
       },
       "1.0.4"},
      // The transfer completed, then the window closed.
      {"cancelled after the download",
       [](fakeServer& s, cancelToken& c) {
         // The size is captured by value at set-up. With length at 0, sent reaches it only with
         // the last piece.
         s.onPiece = [&c, size = s.content.size()](uint64_t sent) {
           if (sent >= size) c.cancel();
         };
       },
       "1.0.4"},
  };
  for (const example& e : examples) {
    fakeServer server = serving(test::fixture("fixture-104.exe"));
    cancelToken cancel;
    e.setUp(server, cancel);
    // Starting from a non-empty text shows that prepareUpdate itself clears staging on failure.
    std::string staging = "unset";
    const error got = prepareUpdate(cancel, e.version, staging, {server, ""});
    EXPECT_TRUE(got) << e.what;
    EXPECT_EQ(staging, "") << e.what;
    EXPECT_TRUE(stagingFolders().empty()) << e.what;
  }
  // The same course as the last example, but now the kind of error matters. The client has
  // returned success by then, so errUpdateCancelled shows that the token is looked at again after
  // the transfer.
  fakeServer done = serving(test::fixture("fixture-104.exe"));
  cancelToken late;
  done.onPiece = [&late, size = done.content.size()](uint64_t sent) {
    if (sent >= size) late.cancel();  // after the last piece
  };
  std::string staging;
  const error got = prepareUpdate(late, "1.0.4", staging, {done, ""});
  EXPECT_TRUE(got.is(errUpdateCancelled)) << got.text();
}

TEST(UpdateDownload, CleaningRemovesTheKnownFilesAndAnEmptyFolderOnly) {
  std::string running;
  ASSERT_FALSE(platform::executablePath(running));
  const std::string staging = platform::joinPath(platform::folderOf(running), ".kavrimot-update-7");
  std::filesystem::create_directory(test::fromUTF8(staging));
  test::writeBytes(platform::joinPath(staging, "update.lock"), {});
  for (const char* name : {"download.exe", "updater.exe", "previous.exe"})
    test::writeBytes(platform::joinPath(staging, name), {1});
  cleanUpdateDir(staging);
  EXPECT_FALSE(test::exists(staging));
  // Something else inside keeps the folder; a missing folder is no problem.
  std::filesystem::create_directory(test::fromUTF8(staging));
  test::writeBytes(platform::joinPath(staging, "updater.exe"), {1});
  test::writeBytes(platform::joinPath(staging, "other.txt"), {1});
  cleanUpdateDir(staging);
  EXPECT_FALSE(test::exists(platform::joinPath(staging, "updater.exe")));
  EXPECT_TRUE(test::exists(platform::joinPath(staging, "other.txt")));
  // cleanUpdateDir keeps a folder holding other.txt, so the test removes it; left there, it would
  // also show up in stagingFolders(). The next call then meets a missing folder.
  std::filesystem::remove_all(test::fromUTF8(staging));
  cleanUpdateDir(staging);

  // A staging folder that is not beside this program is left alone.
  test::tempDir dir;
  const std::string away = dir.file(".kavrimot-update-8");
  std::filesystem::create_directory(test::fromUTF8(away));
  test::writeBytes(platform::joinPath(away, "download.exe"), {1});
  // The file has a name that was removed above, so only the folder's place protects it.
  cleanUpdateDir(away);
  EXPECT_TRUE(test::exists(platform::joinPath(away, "download.exe")));
}

}  // namespace
}  // namespace kavrimot::update
